"""The decisions of module_utils/quarnell_cli.py, without a host."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'plugins', 'module_utils'))
import quarnell_cli  # noqa: E402


class AlreadyRunning(unittest.TestCase):
    controller = {'number': 1, 'serial': 'S1', 'identifier': '50-06-AA', 'parameter_text': 'OLD'}

    def row(self, action='update', state='succeeded', sha='a' * 64, identifier='50-06-AA'):
        return {'action': action, 'state': state, 'image_sha256': sha,
                'controller': {'identifier': identifier, 'serial': 'S1'}}

    def test_cases(self):
        cases = [
            ('text names the image', {'parameter_text': 'NEW'}, 'NEW', [], True),
            ('text differs, no history', {}, 'NEW', [], False),
            ('last successful update committed this image', {}, None, [self.row()], True),
            ('a later update committed another image', {}, None, [self.row(), self.row(sha='b' * 64)], False),
            ('a failed update does not count', {}, None, [self.row(state='failed')], False),
            ('a cut-off update does not count', {}, None, [self.row(state='started, not finished')], False),
            ('a flash without reset does not count', {}, None, [self.row(action='flash')], False),
            ('another controller\'s row does not count', {}, None, [self.row(identifier='50-06-BB')], False),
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

    def test_find_controller_by_serial_identifier_or_number(self):
        controllers = [self.controller, {'number': 2, 'serial': 'S2', 'identifier': None}]
        for name in ('S1', '50-06-AA', '1'):
            self.assertEqual(quarnell_cli.find_controller(controllers, name)['number'], 1)
        self.assertEqual(quarnell_cli.find_controller(controllers, '2')['number'], 2)
        self.assertIsNone(quarnell_cli.find_controller(controllers, 'S9'))


if __name__ == '__main__':
    unittest.main()
