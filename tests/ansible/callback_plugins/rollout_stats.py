# -*- coding: utf-8 -*-
"""Writes each host's play recap as JSON to the file ROLLOUT_STATS names."""
import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'rollout_stats'
    CALLBACK_NEEDS_ENABLED = True

    def v2_playbook_on_stats(self, stats):
        recap = {host: stats.summarize(host) for host in sorted(stats.processed)}
        with open(os.environ['ROLLOUT_STATS'], 'w') as out:
            json.dump(recap, out)
