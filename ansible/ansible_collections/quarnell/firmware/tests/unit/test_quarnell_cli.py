"""The decisions of module_utils/quarnell_cli.py, without a host."""
import os
import sys
import unittest

here = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(here, '..', '..', 'plugins', 'module_utils'))
sys.path.insert(0, os.path.join(here, '..', '..', 'plugins', 'filter'))
import quarnell_cli  # noqa: E402
import fleet_todo as fleet  # noqa: E402


class AlreadyRunning(unittest.TestCase):
    controller = {'number': 1, 'serial': 'S1', 'identifier': '50-06-AA', 'parameter_text': 'OLD'}

    def row(self, action='update', state='succeeded', sha='a' * 64, identifier='50-06-AA', after='NEW'):
        return {'action': action, 'state': state, 'image_sha256': sha, 'parameter_after': after,
                'controller': {'identifier': identifier, 'serial': 'S1'}}

    def test_cases(self):
        # The controller reports OLD unless the case says otherwise; the image is sha 'a' * 64.
        cases = [
            ('text is the expected text', {'parameter_text': 'NEW'}, 'NEW', [], True),
            ('text differs, no history', {}, 'NEW', [], False),
            ('text differs from the expected text, whatever the history says', {}, 'NEW', [self.row()], False),
            ('the history names this image, but the text is another', {}, None, [self.row()], False),
            ('the text is what this image brought last time', {'parameter_text': 'NEW'}, None, [self.row()], True),
            ('the text is what another image brought', {'parameter_text': 'NEW'}, None, [self.row(sha='b' * 64)],
             False),
            ('the last update with this image brought another text', {'parameter_text': 'NEW'}, None,
             [self.row(), self.row(after='NEWER')], False),
            ('a failed update does not count', {'parameter_text': 'NEW'}, None, [self.row(state='failed')], False),
            ('a cut-off update does not count', {'parameter_text': 'NEW'}, None,
             [self.row(state='started, not finished')], False),
            ('a flash without reset does not count', {'parameter_text': 'NEW'}, None, [self.row(action='flash')],
             False),
            ('another controller\'s row does not count', {'parameter_text': 'NEW'}, None,
             [self.row(identifier='50-06-BB')], False),
            ('an unread text is never up to date', {'parameter_text': None}, None, [self.row(after=None)], False),
        ]
        for name, change, expected_text, rows, running in cases:
            with self.subTest(name):
                controller = dict(self.controller, **change)
                why = quarnell_cli.already_running(controller, 'a' * 64, expected_text, rows)
                self.assertEqual(why is not None, running, why)

    def test_command_line(self):
        params = {'cli': '/bin/q', 'lab': False, 'lab_file': '/l.json', 'lab_state': None, 'history': '/h'}
        self.assertEqual(quarnell_cli.cli_command(params, ['list']),
                         ['/bin/q', '--json', '--quiet', '--lab-file', '/l.json', '--history', '/h', 'list'])

    def test_find_controller(self):
        controllers = [self.controller, {'number': 2, 'serial': '1', 'identifier': None},
                       {'number': 3, 'serial': None, 'identifier': None}]
        cases = [('S1', 1), ('50-06-AA', 1), ('identifier:50-06-AA', 1), ('serial:S1', 1),
                 ('1', 2),  # an all-digit serial before a number
                 ('number:1', 1), ('serial:1', 2), ('3', 3), ('number:3', 3),
                 ('S9', None), ('serial:50-06-AA', None), ('number:9', None)]
        for name, number in cases:
            with self.subTest(name):
                found = quarnell_cli.find_controller(controllers, name)
                self.assertEqual(found and found['number'], number)


class FleetTodo(unittest.TestCase):
    def test_each_controller_once_across_paths_and_hosts(self):
        def c(number, serial=None, identifier=None, product='QTV7300', target=0):
            return {'number': number, 'serial': serial, 'identifier': identifier, 'product': product,
                    'port': 0, 'path_id': 0, 'target_id': target, 'lun': 0}
        h1 = [c(1, 'SA', '50-0A'), c(2, 'SA', '50-0A', target=1),  # two paths to A
              c(3, 'SB'), c(4, 'SB', target=2),                    # B has no identifier
              c(5, target=3), c(6, 'SX', product='OTHER', target=4)]
        todo = fleet.fleet_todo(h1, 'h1', [], None)
        self.assertEqual([t['number'] for t in todo], [1, 3, 5, 6])
        self.assertEqual([t['fleet_name'] for t in todo], ['identifier:50-0A', 'serial:SB', 'number:5', 'serial:SX'])
        self.assertEqual([t['number'] for t in fleet.fleet_todo(h1, 'h1', [], ['QTV7300'])], [1, 3, 5])
        taken = [t['fleet_key'] for t in todo]
        # h2 sees A, B and an unnamed controller at the same address as h1's: only the last is its own.
        h2 = [c(1, 'SA', '50-0A'), c(2, 'SB', target=2), c(3, target=3)]
        self.assertEqual([t['number'] for t in fleet.fleet_todo(h2, 'h2', taken, None)], [3])
        self.assertEqual(fleet.fleet_todo(h1, 'h1', taken, None), [])

if __name__ == '__main__':
    unittest.main()
