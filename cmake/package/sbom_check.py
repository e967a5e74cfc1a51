#!/usr/bin/env python3
"""Checks the package's SBOM (conduvia.spdx.json) in an unpacked package folder:
  - its structure: the SPDX 2.3 fields a reader needs, as a JSON Schema, and that every element a
    relationship names exists, every LicenseRef used is given with its text, and no SPDXID repeats;
  - the binaries' SHA-256 against the files;
  - that the tool that wrote it is named with its version, and that every licence and exception
    identifier is a current one of the SPDX lists that Debian ships (node-spdx-license-ids,
    node-spdx-exceptions): no deprecated identifier such as GPL-3.0+ or BSD-2-Clause-NetBSD;
  - that it lists, for each binary and static library, the components that
    THIRD-PARTY-NOTICES.txt lists for it;
  - with --pdb BINARY=PDB, that the components it lists for BINARY are what the PDB shows was
    linked in: the libraries its objects came from, and the header-only libraries among its
    source files (llvm-pdbutil);
  - that the components it lists for each static library are those whose headers gave code to
    the library's objects, as their line tables show (llvm-dwarfdump);
  - with --other SBOM (the document of a package with other binaries, the unsigned one), that the
    two documents' namespaces differ.
Every fault it checks for is also planted once in a copy of the document, which must fail.

usage: sbom_check.py PACKAGE_DIR [--pdb bin/conduvia.dll=PDB]... [--other SBOM]
Prints one line; exits 1 with the findings.
"""
import copy
import hashlib
import json
import os
import re
import subprocess
import sys

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from third_party_notices import COMPONENTS, SHIPPED  # noqa: E402

SBOM_NAME = 'conduvia.spdx.json'
# The SPDX licence list's current identifiers and its exceptions, as Debian ships them.
LICENCE_IDS = '/usr/share/nodejs/spdx-license-ids/index.json'
DEPRECATED_IDS = '/usr/share/nodejs/spdx-license-ids/deprecated.json'
EXCEPTION_IDS = '/usr/share/nodejs/spdx-exceptions/index.json'
LIBRARIES = [s for s in SHIPPED if s.endswith('.a')]
SPDX_ID = {'type': 'string', 'pattern': '^SPDXRef-[A-Za-z0-9.-]+$'}
SCHEMA = {
    '$schema': 'https://json-schema.org/draft/2020-12/schema',
    'type': 'object',
    'required': ['spdxVersion', 'dataLicense', 'SPDXID', 'name', 'documentNamespace', 'creationInfo',
                 'packages', 'relationships'],
    'properties': {
        'spdxVersion': {'const': 'SPDX-2.3'},
        'dataLicense': {'const': 'CC0-1.0'},
        'SPDXID': {'const': 'SPDXRef-DOCUMENT'},
        'name': {'type': 'string', 'minLength': 1},
        'documentNamespace': {'type': 'string', 'pattern': '^[a-z]+://[^#]+$'},
        'creationInfo': {
            'type': 'object', 'required': ['created', 'creators'],
            'properties': {
                'created': {'type': 'string', 'pattern': r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$'},
                'creators': {'type': 'array', 'minItems': 1,
                             'items': {'type': 'string', 'pattern': '^(Person|Organization|Tool): .+'},
                             'contains': {'pattern': r'^Tool: \S+-[0-9][0-9A-Za-z.+-]*$'}},
            },
        },
        'packages': {
            'type': 'array', 'minItems': 1,
            'items': {
                'type': 'object',
                'required': ['SPDXID', 'name', 'downloadLocation', 'licenseConcluded', 'licenseDeclared',
                             'copyrightText', 'versionInfo'],
                'properties': {
                    'SPDXID': SPDX_ID,
                    'name': {'type': 'string', 'minLength': 1},
                    'downloadLocation': {'type': 'string', 'minLength': 1},
                    'licenseConcluded': {'type': 'string', 'minLength': 1},
                    'licenseDeclared': {'type': 'string', 'minLength': 1},
                    'filesAnalyzed': {'type': 'boolean'},
                    'checksums': {'type': 'array', 'items': {
                        'type': 'object', 'required': ['algorithm', 'checksumValue'],
                        'properties': {'algorithm': {'const': 'SHA256'},
                                       'checksumValue': {'type': 'string', 'pattern': '^[0-9a-f]{64}$'}}}},
                },
            },
        },
        'relationships': {
            'type': 'array', 'minItems': 1,
            'items': {
                'type': 'object', 'required': ['spdxElementId', 'relationshipType', 'relatedSpdxElement'],
                'properties': {
                    'spdxElementId': SPDX_ID,
                    'relatedSpdxElement': SPDX_ID,
                    'relationshipType': {'enum': ['DESCRIBES', 'CONTAINS', 'STATIC_LINK', 'DEPENDS_ON']},
                },
            },
        },
        'hasExtractedLicensingInfos': {'type': 'array', 'items': {
            'type': 'object', 'required': ['licenseId', 'extractedText'],
            'properties': {'licenseId': {'type': 'string', 'pattern': '^LicenseRef-[A-Za-z0-9.-]+$'},
                           'extractedText': {'type': 'string', 'minLength': 1}}}},
    },
}


def notices_lists(text):
    """{section title: set of binaries and libraries} from THIRD-PARTY-NOTICES.txt's section
    headers: the "In ..., " lines below each title."""
    lines = text.replace('\r\n', '\n').split('\n')
    found = {}
    for i, line in enumerate(lines[:-1]):
        if not re.fullmatch(r'=+', line):
            continue
        title = re.fullmatch(r'\d+\. (.+)', lines[i + 1])
        if not title:
            continue
        for below in lines[i + 2:]:
            where = re.match(r'   In (.+?), ', below)
            if not where:
                break
            found.setdefault(title.group(1), set()).update(where.group(1).split(' and '))
    return found


def sbom_lists(document):
    """{component name: set of the binaries (package file names) that CONTAIN it}."""
    by_id = {p['SPDXID']: p for p in document['packages']}
    found = {}
    for relation in document['relationships']:
        if relation['relationshipType'] != 'CONTAINS':
            continue
        binary = by_id.get(relation['spdxElementId'], {}).get('packageFileName')
        part = by_id.get(relation['relatedSpdxElement'], {}).get('name')
        if binary and part:
            found.setdefault(part, set()).add(binary)
    return found


def linked_components(pdb):
    """The components of the table that the PDB shows: the libraries its objects came from and
    the header-only libraries among its source files."""
    modules = subprocess.run(['llvm-pdbutil', 'dump', '-modules', pdb], check=True, capture_output=True,
                             text=True).stdout
    files = subprocess.run(['llvm-pdbutil', 'dump', '-files', pdb], check=True, capture_output=True,
                           text=True).stdout
    found, unknown = set(), set()
    for origin in set(re.findall(r'Obj: `([^`]*)`', modules)):
        if not origin or origin.startswith('C:\\conduvia\\'):
            continue  # the project's own objects, and the linker's own module
        archive = os.path.basename(origin)
        part = next((c for c in COMPONENTS if archive in c.get('archives', [])), None)
        if part is None and origin.startswith('/usr/x86_64-w64-mingw32/lib/'):
            part = next(c for c in COMPONENTS if '*' in c.get('archives', []))
        if part is None:
            unknown.add(origin)
        else:
            found.add(part['title'])
    for part in COMPONENTS:
        if any(re.search(r'[/\\]' + re.escape(h.rstrip('/')) + r'[/\\]', files) for h in part.get('headers', [])):
            found.add(part['title'])
    return found, unknown


def header_components(archive):
    """The components of the table whose headers gave code to a static library's objects: the
    folders of the files that the line tables' rows name. The project's own files are relative."""
    out = subprocess.run(['llvm-dwarfdump', '--debug-line', archive], check=True, capture_output=True,
                         text=True).stdout
    folders = set()
    for unit in re.split(r'\ndebug_line\[', out)[1:]:
        dirs = {int(i): d for i, d in re.findall(r'include_directories\[\s*(\d+)\] = "([^"]*)"', unit)}
        files = {int(i): int(d) for i, d in
                 re.findall(r'file_names\[\s*(\d+)\]:\s*\n\s*name: "[^"]*"\s*\n\s*dir_index: (\d+)', unit)}
        for line, file in re.findall(r'^0x[0-9a-f]+\s+(\d+)\s+\d+\s+(\d+)\s', unit, re.M):
            if line != '0':
                folders.add(dirs[files[int(file)]] + '/')
    if not folders:
        raise SystemExit(f'sbom: {archive} has no line tables to read')
    found, unknown = set(), set()
    for folder in folders:
        if not folder.startswith('/'):
            continue
        part = next((c for c in COMPONENTS if any(h in folder for h in c.get('header_dirs', []))), None)
        if part is None:
            unknown.add(folder)
        else:
            found.add(part['title'])
    return found, unknown


def licence_lists():
    lists = []
    for path in (LICENCE_IDS, DEPRECATED_IDS, EXCEPTION_IDS):
        if not os.path.isfile(path):
            raise SystemExit(f'sbom: no {path} (Debian packages node-spdx-license-ids, node-spdx-exceptions)')
        with open(path, encoding='utf-8') as f:
            lists.append(set(json.load(f)))
    return lists


def licence_findings(name, expression, lists):
    """An expression's identifiers that are not current ones of the SPDX lists."""
    current, deprecated, exceptions = lists
    problems = []
    tokens = re.findall(r'[()]|[^\s()]+', expression)
    for i, token in enumerate(tokens):
        if token in ('(', ')', 'AND', 'OR', 'WITH') or token.startswith('LicenseRef-'):
            continue
        if i and tokens[i - 1] == 'WITH':
            if token not in exceptions:
                problems.append(f'{name}: {token} is no SPDX licence exception')
        elif token.rstrip('+') in deprecated or (token.endswith('+') and token.rstrip('+') in current):
            problems.append(f'{name}: {token} is a deprecated SPDX licence identifier')
        elif token not in current:
            problems.append(f'{name}: {token} is no current SPDX licence identifier')
    return problems


def findings(document, package, notices, linked, other=None):
    problems = []
    validator = jsonschema.Draft202012Validator(SCHEMA)
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
        problems.append('/' + '/'.join(str(p) for p in error.path) + ': ' + error.message)
    if problems:
        return problems
    ids = [p['SPDXID'] for p in document['packages']] + ['SPDXRef-DOCUMENT']
    if len(ids) != len(set(ids)):
        problems.append('an SPDXID repeats')
    for relation in document['relationships']:
        for end in (relation['spdxElementId'], relation['relatedSpdxElement']):
            if end not in ids:
                problems.append(f'a relationship names {end}, which is not in the document')
    described = {r['relatedSpdxElement'] for r in document['relationships'] if r['relationshipType'] == 'DESCRIBES'}
    given = {e['licenseId'] for e in document.get('hasExtractedLicensingInfos', [])}
    lists = licence_lists()
    for p in document['packages']:
        for field in ('licenseDeclared', 'licenseConcluded'):
            problems += licence_findings(f'{p["name"]} {field}', p[field], lists)
    if other is not None and other['documentNamespace'] == document['documentNamespace']:
        problems.append(f'its namespace {document["documentNamespace"]} is also the other document\'s')
    for p in document['packages']:
        for ref in re.findall(r'LicenseRef-[A-Za-z0-9.-]+', p['licenseDeclared'] + ' ' + p['licenseConcluded']):
            if ref not in given:
                problems.append(f'{p["name"]}: {ref} has no text in hasExtractedLicensingInfos')
        if 'packageFileName' in p:
            if p['SPDXID'] not in described:
                problems.append(f'the document does not describe {p["packageFileName"]}')
            path = os.path.join(package, p['packageFileName'])
            actual = hashlib.sha256(open(path, 'rb').read()).hexdigest() if os.path.isfile(path) else 'missing'
            if [c['checksumValue'] for c in p.get('checksums', [])] != [actual]:
                problems.append(f'{p["packageFileName"]}: the SHA-256 is not the file\'s')
    listed = sbom_lists(document)
    if listed != notices:
        problems.append(f'the SBOM lists {sorted((k, sorted(v)) for k, v in listed.items())}; '
                        f'the notices {sorted((k, sorted(v)) for k, v in notices.items())}')
    for binary, (found, unknown) in linked.items():
        if unknown:
            problems.append(f'{binary}: linked from {sorted(unknown)}, which no component of the table covers')
        says = {name for name, binaries in listed.items() if binary in binaries}
        if says != found:
            problems.append(f'{binary}: the SBOM lists {sorted(says)}, its debug information shows {sorted(found)}')
    return problems


def planted(document, other):
    """Copies of the document, each with one fault that the checks must find."""
    def without_contains(d):
        d['relationships'] = [r for r in d['relationships'] if r['relationshipType'] != 'CONTAINS'][:1] + \
            [r for r in d['relationships'] if r['relationshipType'] == 'CONTAINS'][1:]

    def wrong_checksum(d):
        next(p for p in d['packages'] if 'checksums' in p)['checksums'][0]['checksumValue'] = '0' * 64

    def dangling(d):
        d['relationships'][-1]['relatedSpdxElement'] = 'SPDXRef-Package-nowhere'

    def no_licence_text(d):
        d['hasExtractedLicensingInfos'] = d.get('hasExtractedLicensingInfos', [])[1:]
        for p in d['packages']:
            p['licenseDeclared'] += ' AND LicenseRef-unlisted'

    def old_version(d):
        d['spdxVersion'] = 'SPDX-2.2'

    def deprecated_licence(d):
        d['packages'][-1]['licenseConcluded'] = 'GPL-3.0+ WITH GCC-exception-3.1'

    def tool_without_version(d):
        d['creationInfo']['creators'] = [c.split('-')[0] if c.startswith('Tool: ') else c
                                         for c in d['creationInfo']['creators']]

    def library_left_out(d):
        ids = {p['SPDXID'] for p in d['packages'] if p.get('packageFileName') in LIBRARIES}
        d['relationships'] = [r for r in d['relationships']
                              if not (r['relationshipType'] == 'CONTAINS' and r['spdxElementId'] in ids)]

    def same_namespace(d):
        d['documentNamespace'] = other['documentNamespace']

    faults = [without_contains, wrong_checksum, dangling, no_licence_text, old_version, deprecated_licence,
              tool_without_version, library_left_out] + ([same_namespace] if other is not None else [])
    for fault in faults:
        copied = copy.deepcopy(document)
        fault(copied)
        yield fault.__name__, copied


def main(arguments):
    if not arguments or arguments[0].startswith('-'):
        print(__doc__, file=sys.stderr)
        return 2
    package, pdbs, other = arguments[0], {}, None
    rest = arguments[1:]
    while rest[:1] in (['--pdb'], ['--other']) and len(rest) >= 2:
        if rest[0] == '--pdb':
            binary, pdb = rest[1].split('=', 1)
            pdbs[binary] = pdb
        else:
            with open(rest[1], encoding='utf-8') as f:
                other = json.load(f)
        rest = rest[2:]
    if rest:
        print(__doc__, file=sys.stderr)
        return 2
    with open(os.path.join(package, SBOM_NAME), encoding='utf-8') as f:
        document = json.load(f)
    with open(os.path.join(package, 'THIRD-PARTY-NOTICES.txt'), encoding='utf-8') as f:
        notices = notices_lists(f.read())
    if len(notices) != len(COMPONENTS):
        print(f'sbom: THIRD-PARTY-NOTICES.txt has {len(notices)} sections, the table {len(COMPONENTS)}', file=sys.stderr)
        return 1
    linked = {binary: linked_components(pdb) for binary, pdb in pdbs.items()}
    linked.update({library: header_components(os.path.join(package, library)) for library in LIBRARIES})
    problems = findings(document, package, notices, linked, other)
    for problem in problems:
        print('sbom: ' + problem, file=sys.stderr)
    if problems:
        return 1
    caught = 0
    for name, copied in planted(document, other):
        if not findings(copied, package, notices, linked, other):
            print(f'sbom: a planted fault ({name}) passes the checks', file=sys.stderr)
            return 1
        caught += 1
    parts = sum(len(v) for v in sbom_lists(document).values())
    print(f'sbom: {SBOM_NAME} is SPDX 2.3 as the checks read it; {len(document["packages"])} packages, '
          f'{parts} components in the binaries and static libraries as the notices list them'
          + (f', as the PDBs of {", ".join(sorted(pdbs))}' if pdbs else '')
          + f' and the line tables of {", ".join(LIBRARIES)} show; current SPDX licence identifiers; '
          + (f'namespace distinct from the unsigned package\'s; ' if other is not None else '')
          + f'{caught} planted faults caught')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
