# -*- coding: utf-8 -*-
"""Options every module of the collection takes to reach quarnell-cli."""


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  cli:
    description: Path of the quarnell-cli program on the managed host.
    type: path
    default: quarnell-cli
  lab:
    description: Run on the built-in simulated lab instead of the host's SCSI devices.
    type: bool
    default: false
  lab_file:
    description: Run on the simulated lab this file describes (a rehearsal or a test).
    type: path
  lab_state:
    description: Carry the lab's controller state across runs in this file.
    type: path
  history:
    description:
      - The history database to record in and read from.
      - On the host quarnell-cli's default is used when this is not given; a lab records only when it is.
    type: path
'''
