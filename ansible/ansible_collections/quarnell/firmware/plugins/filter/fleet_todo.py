# -*- coding: utf-8 -*-
"""Filters the rolling update uses to take each controller once across a fleet."""

DOCUMENTATION = r'''
name: fleet_todo
short_description: The controllers a host still has to take in a rolling update
description:
  - Gives each controller a C(fleet_key) that names it across hosts and paths - its device identifier, else its
    serial number, else the host and its address - and keeps one entry a key, leaving out the keys other hosts
    took already.
  - A controller seen through several paths of one host, or through several hosts, is taken once.
  - C(fleet_name) is what names it to C(quarnell.firmware.controller_firmware) - C(identifier:ID), C(serial:SN) or
    C(number:N).
version_added: 0.1.0
author: Quarnell developers
positional: host, taken, models
options:
  _input:
    description: The controllers, as C(quarnell.firmware.controller_facts) gathers them.
    type: list
    elements: dict
    required: true
  host:
    description: The inventory name of the host that sees them.
    type: str
    required: true
  taken:
    description: The keys other hosts took already in this run.
    type: list
    elements: str
    default: []
  models:
    description: Only these products; all when not given.
    type: list
    elements: str
'''

EXAMPLES = r'''
quarnell_todo: "{{ ansible_facts.quarnell_controllers | quarnell.firmware.fleet_todo(inventory_hostname, taken) }}"
'''

RETURN = r'''
_value:
  description: The controllers to take, in list order, each with its C(fleet_key) and C(fleet_name).
  type: list
  elements: dict
'''


def fleet_key(controller, host):
    """What names a controller across the fleet: its identifier, else its serial, else host and address."""
    if controller.get('identifier'):
        return 'identifier:' + controller['identifier']
    if controller.get('serial'):
        return 'serial:' + controller['serial']
    return 'address:%s/%s:%s:%s:%s' % (host, controller.get('port'), controller.get('path_id'),
                                       controller.get('target_id'), controller.get('lun'))


def fleet_todo(controllers, host, taken=None, models=None):
    taken = set(taken or [])
    todo = []
    for controller in controllers or []:
        if models is not None and controller.get('product') not in models:
            continue
        key = fleet_key(controller, host)
        if key in taken:
            continue
        taken.add(key)
        name = key if not key.startswith('address:') else 'number:%s' % controller.get('number')
        todo.append(dict(controller, fleet_key=key, fleet_name=name))
    return todo


class FilterModule(object):
    def filters(self):
        return {'fleet_todo': fleet_todo}
