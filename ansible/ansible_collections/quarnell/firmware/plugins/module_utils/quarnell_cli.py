# -*- coding: utf-8 -*-
"""Running quarnell-cli with --json and the decisions the modules share."""
import hashlib
import json

CLI_OPTIONS = dict(
    cli=dict(type='path', default='quarnell-cli'),
    lab=dict(type='bool', default=False),
    lab_file=dict(type='path'),
    lab_state=dict(type='path'),
    history=dict(type='path'),
)


def cli_command(params, args):
    """The command line for one quarnell-cli run with the machine options of params."""
    command = [params['cli'], '--json', '--quiet']
    if params.get('lab'):
        command.append('--lab')
    for option in ('lab_file', 'lab_state', 'history'):
        if params.get(option):
            command += ['--' + option.replace('_', '-'), params[option]]
    return command + list(args)


def run_cli(module, args):
    """Runs quarnell-cli; returns its exit status, its JSON (or None) and its standard error."""
    rc, out, err = module.run_command(cli_command(module.params, args))
    data = None
    if out.strip():
        try:
            data = json.loads(out)
        except ValueError:
            module.fail_json(msg='quarnell-cli printed no JSON', rc=rc, stdout=out, stderr=err)
    return rc, data, err


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as image:
        for block in iter(lambda: image.read(65536), b''):
            digest.update(block)
    return digest.hexdigest()


def controller_key(controller):
    """What names a controller across its paths: its identifier, else its serial."""
    return controller.get('identifier') or controller.get('serial') or ''


def find_controller(controllers, name):
    """The first entry whose serial, identifier or number is name; None when there is none."""
    for c in controllers:
        if name in (c.get('serial'), c.get('identifier'), str(c.get('number'))):
            return c
    return None


def already_running(controller, image_sha256, expected_text, history_rows):
    """Why the controller needs no update, or None when it does.

    It needs none when its parameter text already names the image (expected_text),
    or when the last update of it that succeeded in the history committed an image
    with this SHA-256.
    """
    if expected_text and controller.get('parameter_text') == expected_text:
        return 'its firmware text is already %r' % expected_text
    key = controller_key(controller)
    last = None
    for row in history_rows or []:
        c = row.get('controller', {})
        if key and key in (c.get('identifier'), c.get('serial')) and row.get('action') == 'update' \
                and row.get('state') == 'succeeded':
            last = row
    if last is not None and last.get('image_sha256') == image_sha256:
        return 'its last update in the history committed this image (sha256 %s)' % image_sha256
    return None
