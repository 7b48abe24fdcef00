#!/usr/bin/python
# -*- coding: utf-8 -*-
"""The recorded flashes, resets and updates of a host."""

DOCUMENTATION = r'''
module: firmware_history
short_description: Read the history of flashes, resets and updates on a host
description:
  - Runs C(quarnell-cli --json history) and returns its rows, oldest first. Changes nothing.
  - A row whose state is C(started, not finished) is a run that was cut off; it never counts as a success.
version_added: 0.1.0
author: Quarnell developers
extends_documentation_fragment:
  - quarnell.firmware.cli
options:
  controllers:
    description: Only the rows of these controllers, by serial number or device identifier.
    type: list
    elements: str
    default: []
'''

EXAMPLES = r'''
- name: Read the history
  quarnell.firmware.firmware_history:
  register: history
'''

RETURN = r'''
rows:
  description: The history rows, as C(quarnell-cli --json history) prints them.
  returned: always
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quarnell.firmware.plugins.module_utils.quarnell_cli import CLI_OPTIONS, run_cli


def main():
    options = dict(CLI_OPTIONS)
    options.update(controllers=dict(type='list', elements='str', default=[]))
    module = AnsibleModule(options, supports_check_mode=True)
    args = ['history']
    if module.params['controllers']:
        args += ['--controller', ','.join(module.params['controllers'])]
    rc, rows, err = run_cli(module, args)
    if rc != 0 or rows is None:
        module.fail_json(msg='quarnell-cli history failed', rc=rc, stderr=err)
    module.exit_json(changed=False, rows=rows)


if __name__ == '__main__':
    main()
