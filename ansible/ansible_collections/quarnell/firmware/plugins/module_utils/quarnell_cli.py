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
    """The entry name stands for; None when there is none.

    name is C(identifier:ID), C(serial:SN) or C(number:N), or a bare identifier, serial or number. A bare name
    is taken as an identifier first, then a serial, then a number, so that an all-digit serial is never read as
    another controller's number.
    """
    entries = [c for c in controllers or [] if not c.get('left_out')]
    kind, _, value = name.partition(':')
    fields = {'identifier': ('identifier',), 'serial': ('serial',), 'number': ('number',)}.get(kind)
    if fields is None:
        fields, value = ('identifier', 'serial', 'number'), name
    for field in fields:
        for c in entries:
            if c.get(field) is not None and str(c.get(field)) == value:
                return c
    return None


def image_text_from_history(controller, image_sha256, history_rows):
    """The firmware text this controller reported after its last successful update with this image, or None."""
    key = controller_key(controller)
    text = None
    for row in history_rows or []:
        c = row.get('controller', {})
        if key and key in (c.get('identifier'), c.get('serial')) and row.get('action') == 'update' \
                and row.get('state') == 'succeeded' and row.get('image_sha256') == image_sha256 \
                and row.get('parameter_after'):
            text = row['parameter_after']
    return text


def already_running(controller, image_sha256, expected_text, history_rows):
    """Why the controller needs no update, or None when it does.

    The judge is the firmware text the controller reports now. It needs none when that text is expected_text,
    or, without expected_text, when it is the text the controller reported after an update with this image
    (the history tells what text the image brings, never whether the controller still runs it).
    """
    now = controller.get('parameter_text')
    if not now:
        return None
    if expected_text:
        if now == expected_text:
            return 'its firmware text is already %r' % expected_text
        return None
    text = image_text_from_history(controller, image_sha256, history_rows)
    if text is not None and now == text:
        return 'its firmware text is %r, the text it reported after an update with this image (sha256 %s)' % (
            now, image_sha256)
    return None
