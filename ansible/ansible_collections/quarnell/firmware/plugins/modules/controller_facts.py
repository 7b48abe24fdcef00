#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Facts about the storage-array controllers a host sees."""

DOCUMENTATION = r'''
module: controller_facts
short_description: Gather the adapters and storage-array controllers a host sees
description:
  - Runs C(quarnell-cli --json devices) and C(quarnell-cli --json list) and returns what they print as facts.
  - Changes nothing on the host.
version_added: 0.1.0
author: Quarnell developers
extends_documentation_fragment:
  - quarnell.firmware.cli
'''

EXAMPLES = r'''
- name: Gather controller facts
  quarnell.firmware.controller_facts:

- name: Show each controller's firmware
  ansible.builtin.debug:
    msg: "{{ item.serial }}: {{ item.parameter_text }}"
  loop: "{{ ansible_facts.quarnell_controllers }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts gathered.
  returned: always
  type: dict
  contains:
    quarnell_adapters:
      description: The adapters with their devices, as C(quarnell-cli --json devices) prints them.
      type: list
      elements: dict
    quarnell_controllers:
      description:
        - The supported controllers with identity (serial, identifier, vendor, product, revision, slot,
          parameter_text, other_paths), as C(quarnell-cli --json list) prints them.
      type: list
      elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quarnell.firmware.plugins.module_utils.quarnell_cli import CLI_OPTIONS, run_cli


def main():
    module = AnsibleModule(dict(CLI_OPTIONS), supports_check_mode=True)
    rc, adapters, err = run_cli(module, ['devices'])
    if rc != 0 or adapters is None:
        module.fail_json(msg='quarnell-cli devices failed', rc=rc, stderr=err)
    rc, controllers, err = run_cli(module, ['list'])
    if controllers is None:
        module.fail_json(msg='quarnell-cli list failed', rc=rc, stderr=err)
    if rc != 0:
        module.warn('quarnell-cli list: a controller failed a query: %s' % err.strip())
    module.exit_json(changed=False, ansible_facts=dict(quarnell_adapters=adapters, quarnell_controllers=controllers))


if __name__ == '__main__':
    main()
