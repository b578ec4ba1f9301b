"""Writes the import tests' files with Python's own csv and json writers.

    import_fixtures.py csv DIR      delimited text variants, and DIR/expected.json
                                    with what csv.reader reads back from each
    import_fixtures.py qlif DIR     an interchange file with attachments, and a
                                    hostile one beside it
"""
import csv
import io
import json
import os
import sys

HEADER = ['title', 'username', 'password', 'url', 'notes']
ROWS = [
    # The first value needs quotes, so QUOTE_MINIMAL lines start with a quote.
    ['Bank, "main"', 'john smith', 'a\\nb c', 'https://bank.example.com/login', 'two\r\nlines'],
    ['Forum', '', 'p;w\tx "q"', '', 'notes with "quotes"\nand a line feed'],
    ['Mail', 'j.doe@example.com', '  spaced  ', 'https://mail.example.com/', ''],
    ['Ünïcödé €', '名前', 'pässwörd', 'https://例え.jp/', 'ça va'],
    ['Trailing', 'user', '', 'http://10.0.0.1:8080/', 'ends with a delimiter ,;\t'],
]

VARIANTS = [
    # name, delimiter, quoting, encoding, byte-order mark, line terminator
    ('comma_minimal_utf8', ',', csv.QUOTE_MINIMAL, 'utf-8', b'', '\r\n'),
    ('comma_all_utf8_bom', ',', csv.QUOTE_ALL, 'utf-8', b'\xef\xbb\xbf', '\r\n'),
    ('semicolon_minimal_utf8_bom', ';', csv.QUOTE_MINIMAL, 'utf-8', b'\xef\xbb\xbf', '\n'),
    ('semicolon_all_utf16le', ';', csv.QUOTE_ALL, 'utf-16-le', b'\xff\xfe', '\r\n'),
    ('tab_minimal_utf16le', '\t', csv.QUOTE_MINIMAL, 'utf-16-le', b'\xff\xfe', '\r\n'),
    ('tab_all_utf8', '\t', csv.QUOTE_ALL, 'utf-8', b'', '\n'),
    ('comma_minimal_cp1252', ',', csv.QUOTE_MINIMAL, 'cp1252', b'', '\r\n'),
]


def encodable(row, encoding):
    try:
        ''.join(row).encode(encoding)
        return True
    except UnicodeEncodeError:
        return False


def write_csv(folder):
    expected = {}
    for name, delimiter, quoting, encoding, bom, terminator in VARIANTS:
        text = io.StringIO(newline='')
        writer = csv.writer(text, delimiter=delimiter, quoting=quoting, lineterminator=terminator)
        writer.writerow(HEADER)
        writer.writerows(row for row in ROWS if encodable(row, encoding))
        path = os.path.join(folder, name + '.csv')
        with open(path, 'wb') as f:
            f.write(bom + text.getvalue().encode(encoding))
        with open(path, 'rb') as f:
            data = f.read()[len(bom):].decode(encoding)
        expected[name] = list(csv.reader(io.StringIO(data, newline=''), delimiter=delimiter))
    with open(os.path.join(folder, 'expected.json'), 'w', encoding='utf-8') as f:
        json.dump(expected, f, ensure_ascii=False)


def line(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(',', ':')) + '\n'


def login(uuid, title, user, password, **more):
    obj = {'uuid': uuid, 'typeName': 'webforms.WebForm', 'title': title,
           'location': more.pop('location', 'https://www.example.com/'),
           'secureContents': {'notesPlain': more.pop('notes', ''), 'fields': [
               {'type': 'T', 'name': 'username', 'value': user, 'designation': 'username'},
               {'type': 'P', 'name': 'password', 'value': password, 'designation': 'password'}]}}
    obj.update(more)
    return obj


GOOD = '0123456789ABCDEF0123456789ABCDEF'
DASHED = 'fedcba98-7654-3210-fedc-ba9876543210'
LINKED = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'


def write_qlif(folder):
    data = os.path.join(folder, 'data')
    outside = os.path.join(folder, 'outside')
    for path in (os.path.join(data, 'attachments', GOOD), os.path.join(data, 'attachments', DASHED), outside):
        os.makedirs(path, exist_ok=True)
    with open(os.path.join(outside, 'secret.txt'), 'w') as f:
        f.write('outside the import folder')
    os.makedirs(os.path.join(folder, 'x'), exist_ok=True)
    with open(os.path.join(folder, 'x', 'secret.txt'), 'w') as f:
        f.write('reached through ../')
    with open(os.path.join(data, 'attachments', GOOD, 'hello.txt'), 'wb') as f:
        f.write(b'attached bytes\x00\xff')
    os.mkdir(os.path.join(data, 'attachments', GOOD, 'a folder'))
    # A link among the attachments and a link as the attachment folder.
    os.symlink(os.path.join(outside, 'secret.txt'), os.path.join(data, 'attachments', DASHED, 'secret.txt'))
    with open(os.path.join(data, 'attachments', DASHED, 'kept.txt'), 'w') as f:
        f.write('kept')
    os.symlink(outside, os.path.join(data, 'attachments', LINKED))

    with open(os.path.join(data, 'export.qlif'), 'w', encoding='utf-8', newline='') as f:
        f.write('\ufeff')  # a byte-order mark must not hide the first line
        f.write(line(login(GOOD, 'Example', 'alice', 'pw "1"', notes='first\r\nsecond')))
        f.write('***5642bee8-a5ff-11dc-8314-0800200c9a66***\n')
        f.write(line({'uuid': '11111111111111111111111111111111', 'typeName': 'identities.Identity',
                      'title': 'Me', 'secureContents': {}}))
        f.write(line({'uuid': '22222222222222222222222222222222', 'typeName': 'securenotes.SecureNote',
                      'title': 'A note with "typeName":"webforms" inside', 'secureContents': {}}))
        f.write(line(login('', 'Binned', 'bob', 'x', trashed=True)))
        f.write(line(login('', 'null', 'n', 'n', location=None, notes=None)))
        f.write('{"typeName":"webforms.WebForm","title":"broken",\n')
        f.write(line(login(DASHED, 'Dashed', 'carol', 'y')))
        f.write(json.dumps(login('', 'Spaced', 'dave', 'z'), ensure_ascii=False) + '\n')

    with open(os.path.join(data, 'hostile.qlif'), 'w', encoding='utf-8') as f:
        f.write(line(login('../../x', 'Climber', 'eve', 'e')))
        f.write(line(login(LINKED, 'Linked', 'mallory', 'm')))
        f.write(line(login('', '(function(){while(1){}})()', 'trent', 't')))
        f.write('{"typeName":"webforms.WebForm","title":(function(){while(1){}})(),"uuid":"' + GOOD + '"}\n')
        f.write("{typeName:'webforms.WebForm',title:'unquoted'}\n")


if __name__ == '__main__':
    {'csv': write_csv, 'qlif': write_qlif}[sys.argv[1]](sys.argv[2])
