#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Ensures a storage-array controller runs a firmware image."""

DOCUMENTATION = r'''
module: controller_firmware
short_description: Ensure a storage-array controller runs a firmware image
description:
  - Finds the controller by device identifier, serial number or list number and reads the firmware text (parameter
    text) it reports now. It is left alone when that text is I(expected_text); without I(expected_text), when it is
    the text the controller reported after an update with this same image (same SHA-256) that succeeded in the
    history. The history only tells what text the image brings; a controller flashed with other firmware since is
    updated again.
  - Otherwise runs C(quarnell-cli update), which flashes, resets, waits for the controller to answer again and
    proves its firmware text changed; any failure fails the task, and so does a controller that comes back with a
    text other than I(expected_text).
  - In check mode on a lab the update is rehearsed with C(--dry-run); on the host nothing is sent and the task
    reports the change it would make.
version_added: 0.1.0
author: Quarnell developers
extends_documentation_fragment:
  - quarnell.firmware.cli
options:
  image:
    description: The firmware image file on the managed host.
    type: path
    required: true
  controller:
    description:
      - The controller - C(identifier:ID), C(serial:SN) or C(number:N), the number C(quarnell-cli list) shows.
      - A bare name is looked up as an identifier, then as a serial, then as a number.
    type: str
    required: true
  expected_text:
    description:
      - The parameter text the controller reports when it runs the image.
      - The controller is up to date only when it reports this text now, and an update that leaves it with another
        text fails.
    type: str
  wait:
    description: Seconds to wait for the controller to answer after its reset.
    type: int
    default: 120
'''

EXAMPLES = r'''
- name: Ensure the controller runs 06.01
  quarnell.firmware.controller_firmware:
    image: /srv/firmware/orvantis-0601.bin
    controller: OV7A-1000231
    expected_text: ORVANTIS FW 06.01
'''

RETURN = r'''
before:
  description: The controller's parameter text before.
  returned: always
  type: str
after:
  description: Its parameter text after the update (the same as before when nothing changed).
  returned: always
  type: str
reason:
  description: Why nothing was done, when nothing was.
  returned: when unchanged
  type: str
update:
  description: What C(quarnell-cli --json update) reported for the controller.
  returned: when an update ran
  type: dict
key:
  description: The controller's identifier, or its serial where it has none.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quarnell.firmware.plugins.module_utils.quarnell_cli import (
    CLI_OPTIONS, already_running, controller_key, file_sha256, find_controller, run_cli)


def main():
    options = dict(CLI_OPTIONS)
    options.update(image=dict(type='path', required=True), controller=dict(type='str', required=True),
                expected_text=dict(type='str'), wait=dict(type='int', default=120))
    module = AnsibleModule(options, supports_check_mode=True)
    p = module.params

    rc, controllers, err = run_cli(module, ['list'])
    if controllers is None:
        module.fail_json(msg='quarnell-cli list failed', rc=rc, stderr=err)
    controller = find_controller(controllers, p['controller'])
    if controller is None:
        module.fail_json(msg='no controller %r on this host' % p['controller'])
    key = controller_key(controller)
    before = controller.get('parameter_text')
    try:
        sha = file_sha256(p['image'])
    except (IOError, OSError) as e:
        module.fail_json(msg='cannot read the image %s: %s' % (p['image'], e))

    history_rows = []
    if key and not p['expected_text']:
        rc, rows, err = run_cli(module, ['history', '--controller', key])
        history_rows = rows or []
    why = already_running(controller, sha, p['expected_text'], history_rows)
    if why:
        module.exit_json(changed=False, before=before, after=before, reason=why, key=key)

    on_lab = bool(p['lab'] or p['lab_file'])
    if module.check_mode and not on_lab:
        module.exit_json(changed=True, before=before, after=p['expected_text'], key=key,
                         msg='would update: nothing was sent in check mode')
    # The task is the operator's consent to the reset an update ends with.
    args = ['update', p['image'], '--controller', 'number:%d' % controller['number'], '--wait', str(p['wait']),
            '--yes']
    if module.check_mode:
        args.append('--dry-run')
    rc, results, err = run_cli(module, args)
    result = results[0] if results else None
    if result is not None and bool(result.get('rehearsal')) != module.check_mode:
        module.fail_json(msg='quarnell-cli update %s a rehearsal' % ('ran' if result.get('rehearsal') else 'did not run'),
                         rc=rc, update=result, stderr=err)
    if rc != 0 or result is None or result.get('state') != 'updated':
        module.fail_json(msg='the update of %s failed (exit %d)' % (p['controller'], rc), rc=rc, update=result,
                         stderr=err, before=before, key=key)
    after = (result.get('after') or {}).get('parameter_text')
    if p['expected_text'] and after != p['expected_text']:
        module.fail_json(msg='%s came back with the firmware text %r, not %r' % (p['controller'], after,
                                                                                  p['expected_text']),
                         changed=True, rc=rc, update=result, before=before, after=after, key=key)
    module.exit_json(changed=True, before=before, after=after, update=result, key=key)


if __name__ == '__main__':
    main()
