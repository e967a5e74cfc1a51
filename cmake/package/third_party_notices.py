#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt from the copyright files of the Debian packages that the Windows
binaries are built with (/usr/share/doc/<package>/copyright). Run it again after the toolchain or
one of the libraries changes, and commit the result:  python3 cmake/package/third_party_notices.py

With --sbom FILE it writes the package's SPDX 2.3 SBOM instead, from the same table (COMPONENTS):
every third-party component with its licence and the shipped binaries that contain it:
  third_party_notices.py --sbom FILE --package DIR... --name NAME --version V --commit C --epoch S
       [--supplier TEXT]
(each DIR a staged folder of the package, which hold the binaries and static libraries that it
records with their SHA-256.)
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RULE = '=' * 100

DLL = 'bin/conduvia.dll'
HOST = 'bin/conduvia-host.exe'
HOSTSIM = 'lib/libhostsim.a'
KIT = 'lib/libconduvia_kit.a'
# What the package ships that holds code of others, in the document's order: the two binaries,
# and the host stand-in and the kit, static libraries that a plug-in's tests link.
SHIPPED = [DLL, HOST, HOSTSIM, KIT]
# The document names the tool that wrote it with the version of the project it belongs to.
TOOL = 'third_party_notices.py'

# What the shipped binaries contain from others, in the notices' order: the notices and the SBOM
# are both made from this table. "archives" are the libraries a binary's PDB names as the origin
# of its objects (cmake/package/sbom_check.py compares them); header-only parts have "headers",
# folders of the source files that the PDB lists. "libraries" are the shipped static libraries
# that hold code of the component's headers (inline functions, templates), which their objects'
# line tables show as code from "header_dirs" (compared by sbom_check.py as well).
COMPONENTS = [
    dict(id='gcc-runtime', title='GCC runtime libraries: libgcc and libstdc++', binaries=[DLL, HOST],
         libraries=[HOSTSIM, KIT], header_dirs=['/include/c++/'],
         package='gcc-mingw-w64-base', spdx='GPL-3.0-or-later WITH GCC-exception-3.1',
         archives=['libstdc++.a', 'libsupc++.a', 'libgcc.a', 'libgcc_eh.a', 'libssp.a', 'libssp_nonshared.a']),
    dict(id='mingw-w64-runtime',
         title='mingw-w64 runtime: the C runtime start-up and support code (mingw-w64-crt)',
         binaries=[DLL, HOST], libraries=[HOSTSIM, KIT], header_dirs=['/usr/x86_64-w64-mingw32/include/'],
         package='mingw-w64-x86-64-dev', spdx=None, archives=['*']),
    dict(id='winpthreads', title='winpthreads: the POSIX threads library of mingw-w64', binaries=[HOST],
         package='mingw-w64-x86-64-dev', spdx=None, archives=['libpthread.a', 'libwinpthread.a']),
    dict(id='nlohmann-json', title='JSON for Modern C++ (nlohmann/json), header-only', binaries=[HOST],
         package='nlohmann-json3-dev', spdx='MIT', headers=['nlohmann/']),
    dict(id='cli11', title='CLI11, header-only', binaries=[HOST], package='libcli11-dev', spdx='BSD-3-Clause',
         headers=['CLI/']),
]

# Debian's short licence names in the runtime's copyright file, as current SPDX identifiers (the
# NetBSD variant of BSD-2-Clause is a deprecated identifier for the same licence); the others
# become LicenseRef- entries with their text.
SPDX_NAMES = {'ZPL-2.1': 'ZPL-2.1', 'Expat': 'MIT', 'expat': 'MIT', 'BSD-3-clause': 'BSD-3-Clause',
              'ISC': 'ISC', 'BSD-2-clause-NetBSD': 'BSD-2-Clause'}


def component(key):
    return next(c for c in COMPONENTS if c['id'] == key)


def shipped_in(key):
    binaries = component(key)['binaries']
    return ' and '.join(binaries)


def libraries_line(key):
    """The notices' line that names the static libraries holding code of the component's headers."""
    libraries = component(key).get('libraries')
    return ['In %s, the code of its headers that they use.' % ' and '.join(libraries)] if libraries else []

INTRODUCTION = '''Third-party software in the Conduvia package
============================================

Conduvia itself is under the MIT licence (LICENSE.txt). The binaries and the static libraries
contain the third-party parts below and nothing else from third parties:

  bin/conduvia.dll        GCC runtime libraries (libgcc, libstdc++), mingw-w64 runtime (CRT),
                          linked statically
  bin/conduvia-host.exe   the same and winpthreads, linked statically, and the header-only
                          libraries nlohmann/json and CLI11
  lib/libhostsim.a and    code of the headers of the GCC C++ library and of the mingw-w64
  lib/libconduvia_kit.a   runtime (inline functions, templates), built in

The headers and every other file of the package are Conduvia's own.
Each section reproduces the copyright and licence information of the Debian package that the
binaries were built with, from its file /usr/share/doc/<package>/copyright.
'''


def version(package):
    return subprocess.check_output(['dpkg-query', '-W', '-f=${Version}', package]).decode()


def copyright_file(package):
    return f'/usr/share/doc/{package}/copyright'


def field(paragraph, name):
    """The value of a field with its continuation lines, or None."""
    found = re.search(r'^' + name + r':[ \t]*(.*(?:\n[ \t].*)*)', paragraph, re.M)
    return found.group(1) if found else None


def stanzas(package, wanted):
    """The Files stanzas of a machine-readable copyright file whose patterns wanted() accepts,
    followed by the stand-alone License paragraphs they name. Fails on a licence named but given
    nowhere, neither stand-alone nor inside its stanza."""
    with open(copyright_file(package), encoding='utf-8') as f:
        paragraphs = [p for p in re.split(r'\n\s*\n', f.read()) if p.strip()]
    standalone = {p.split('\n', 1)[0][len('License:'):].strip(): p
                  for p in paragraphs if p.startswith('License:')}
    chosen = [p for p in paragraphs if p.startswith('Files:') and wanted(field(p, 'Files').split())]
    named, inline = [], set()
    for paragraph in chosen:
        licence = field(paragraph, 'License')
        first = licence.split('\n')[0].strip()
        if '\n' in licence.strip():
            inline.add(first)
        for name in re.split(r'\s+(?:and|or)\s+', first):
            if name not in named:
                named.append(name)
    missing = [n for n in named if n not in standalone and n not in inline]
    if missing:
        raise SystemExit(f'{copyright_file(package)}: no text for {", ".join(missing)}')
    return chosen + [standalone[n] for n in named if n in standalone]


def section(title, lines, body):
    return '\n'.join([RULE, title] + ['   ' + line for line in lines] + [RULE, '']) + '\n' + body


def gcc_section():
    with open(copyright_file('gcc-mingw-w64-base'), encoding='utf-8') as f:
        lines = f.read().split('\n')

    def between(start, stop):
        first = next(i for i, line in enumerate(lines) if line.startswith(start))
        last = next(i for i in range(first + 1, len(lines)) if lines[i].startswith(stop))
        return '\n'.join(lines[first:last]).rstrip()

    with open('/usr/share/common-licenses/GPL-3', encoding='utf-8') as f:
        gpl = f.read().rstrip()
    body = '\n\n'.join([
        between('GCC is Copyright (C)', 'The libbacktrace library'),
        between('GCC RUNTIME LIBRARY EXCEPTION', 'libquadmath/'),
        'The GNU General Public License, version 3 (from /usr/share/common-licenses/GPL-3):',
        gpl,
    ])
    return section('1. ' + component('gcc-runtime')['title'], [
        'In %s, linked statically (-static-libgcc -static-libstdc++).' % shipped_in('gcc-runtime'),
        *libraries_line('gcc-runtime'),
        'Licence: GNU General Public License version 3 or later with the GCC Runtime Library Exception 3.1.',
        'From: Debian package gcc-mingw-w64-base %s (g++-mingw-w64-x86-64-posix %s)' %
        (version('gcc-mingw-w64-base'), version('g++-mingw-w64-x86-64-posix')),
    ], body)


def runtime_part(patterns):
    return any(p == '*' or p.startswith('mingw-w64-crt/') for p in patterns)


def winpthreads_part(patterns):
    return any(p.startswith('mingw-w64-libraries/winpthreads/') and 'tests_pthread' not in p for p in patterns)


# The Files stanzas of the mingw-w64 copyright file that cover each part of it.
STANZAS = {'mingw-w64-runtime': runtime_part, 'winpthreads': winpthreads_part}


def joined(paragraphs):
    return '\n\n'.join(p.rstrip() for p in paragraphs)


def main():
    parts = [INTRODUCTION, gcc_section()]
    parts.append(section('2. ' + component('mingw-w64-runtime')['title'], [
        'In %s, linked statically (-static).' % shipped_in('mingw-w64-runtime'),
        *libraries_line('mingw-w64-runtime'),
        'Licences: ZPL-2.1 for mingw-w64 as a whole, and the licences named below for single files of',
        'the runtime.',
        'From: Debian package mingw-w64-x86-64-dev %s; the stanzas of the runtime.' % version('mingw-w64-x86-64-dev'),
    ], joined(stanzas('mingw-w64-x86-64-dev', runtime_part))))
    parts.append(section('3. ' + component('winpthreads')['title'], [
        'In %s, linked statically (-static).' % shipped_in('winpthreads'),
        'Licences: the Expat (MIT) licence, and the licences named below for single files.',
        'From: Debian package mingw-w64-x86-64-dev %s; the stanzas of winpthreads.' % version('mingw-w64-x86-64-dev'),
    ], joined(stanzas('mingw-w64-x86-64-dev', winpthreads_part))))
    parts.append(section('4. ' + component('nlohmann-json')['title'], [
        'In %s, which reads the mixer and script files with it.' % shipped_in('nlohmann-json'),
        'Licence: MIT (Expat).',
        'From: Debian package nlohmann-json3-dev %s' % version('nlohmann-json3-dev'),
    ], joined(stanzas('nlohmann-json3-dev', lambda ps: any(p == '*' or p.startswith('include/') for p in ps)))))
    parts.append(section('5. ' + component('cli11')['title'], [
        'In %s, which parses its command line with it.' % shipped_in('cli11'),
        'Licence: BSD-3-Clause.',
        'From: Debian package libcli11-dev %s' % version('libcli11-dev'),
    ], joined(stanzas('libcli11-dev', lambda ps: ps == ['*']))))
    text = re.sub(r'[ \t]+\n', '\n', '\n\n'.join(part.rstrip() for part in parts)) + '\n'
    with open(os.path.join(ROOT, 'THIRD-PARTY-NOTICES.txt'), 'w', encoding='utf-8') as f:
        f.write(text)


def licence_names(paragraphs):
    """The licences that the Files stanzas name, each once, in order."""
    names = []
    for paragraph in paragraphs:
        if not paragraph.startswith('Files:'):
            continue
        first = field(paragraph, 'License').split('\n')[0].strip()
        for name in re.split(r'\s+(?:and|or)\s+', first):
            if name not in names:
                names.append(name)
    return names


def licence_text(paragraphs, name):
    """A licence's text: its stand-alone paragraph, else the first stanza that gives it inline."""
    for paragraph in paragraphs:
        if paragraph.startswith('License:') and paragraph.split('\n', 1)[0][len('License:'):].strip() == name:
            return paragraph
    for paragraph in paragraphs:
        licence = field(paragraph, 'License') if paragraph.startswith('Files:') else None
        if licence and licence.split('\n')[0].strip() == name and '\n' in licence.strip():
            return paragraph
    raise SystemExit(f'no text for the licence {name}')


def licence_ref(name):
    return 'LicenseRef-' + re.sub(r'[^A-Za-z0-9.-]', '-', name)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def sbom(arguments):
    """The SPDX 2.3 document: the package's binaries and static libraries (SHIPPED), each CONTAINS
    the components of the table that name it."""
    created = datetime.datetime.fromtimestamp(int(arguments.epoch), datetime.timezone.utc)
    extracted = {}
    packages = []
    relationships = []

    def spdx_id(key):
        return 'SPDXRef-Package-' + re.sub(r'[^A-Za-z0-9.-]', '-', key)

    sums = {}
    for shipped in SHIPPED:
        name = os.path.basename(shipped)
        found = [os.path.join(d, shipped) for d in arguments.package if os.path.isfile(os.path.join(d, shipped))]
        if not found:
            raise SystemExit(f'{shipped} is in none of {", ".join(arguments.package)}')
        sums[shipped] = sha256(found[0])
        packages.append({
            'SPDXID': spdx_id(name), 'name': name, 'versionInfo': arguments.version,
            'packageFileName': shipped, 'supplier': 'Organization: ' + arguments.supplier,
            'downloadLocation': 'NOASSERTION', 'filesAnalyzed': False,
            'checksums': [{'algorithm': 'SHA256', 'checksumValue': sums[shipped]}],
            'licenseConcluded': 'MIT', 'licenseDeclared': 'MIT', 'copyrightText': 'NOASSERTION',
            'primaryPackagePurpose': 'APPLICATION' if shipped == HOST else 'LIBRARY',
        })
        relationships.append({'spdxElementId': 'SPDXRef-DOCUMENT', 'relationshipType': 'DESCRIBES',
                              'relatedSpdxElement': spdx_id(name)})
    for part in COMPONENTS:
        licence = part['spdx']
        if licence is None:
            with open(copyright_file(part['package']), encoding='utf-8') as f:
                paragraphs = [p for p in re.split(r'\n\s*\n', f.read()) if p.strip()]
            wanted = STANZAS[part['id']]
            chosen = [p for p in paragraphs if not p.startswith('Files:') or wanted(field(p, 'Files').split())]
            terms = []
            for name in licence_names(chosen):
                if name in SPDX_NAMES:
                    term = SPDX_NAMES[name]
                else:
                    term = licence_ref(name)
                    extracted[term] = {'licenseId': term, 'name': name,
                                       'extractedText': licence_text(chosen, name)}
                if term not in terms:
                    terms.append(term)
            licence = ' AND '.join(terms)
        packages.append({
            'SPDXID': spdx_id(part['id']), 'name': part['title'], 'versionInfo': version(part['package']),
            'supplier': 'Organization: Debian', 'downloadLocation': 'NOASSERTION', 'filesAnalyzed': False,
            'licenseConcluded': licence, 'licenseDeclared': licence, 'copyrightText': 'NOASSERTION',
            'sourceInfo': f'from the Debian package {part["package"]}; notices: THIRD-PARTY-NOTICES.txt',
            'externalRefs': [{'referenceCategory': 'PACKAGE-MANAGER', 'referenceType': 'purl',
                              'referenceLocator': f'pkg:deb/debian/{part["package"]}@{version(part["package"])}'}],
        })
        for binary in part['binaries'] + part.get('libraries', []):
            relationships.append({'spdxElementId': spdx_id(os.path.basename(binary)),
                                  'relationshipType': 'CONTAINS', 'relatedSpdxElement': spdx_id(part['id'])})
    # One namespace a document: the same files give the same document and namespace, a signed
    # package (other bytes in its binaries) another.
    files = hashlib.sha256(''.join(f'{sums[s]}  {s}\n' for s in SHIPPED).encode()).hexdigest()
    document = {
        'spdxVersion': 'SPDX-2.3', 'dataLicense': 'CC0-1.0', 'SPDXID': 'SPDXRef-DOCUMENT',
        'name': arguments.name,
        'documentNamespace': f'https://conduvia.example/spdx/{arguments.name}/{arguments.commit}/{files}',
        'creationInfo': {'created': created.strftime('%Y-%m-%dT%H:%M:%SZ'),
                         'creators': ['Organization: ' + arguments.supplier, f'Tool: {TOOL}-{arguments.version}']},
        'documentDescribes': [spdx_id(os.path.basename(s)) for s in SHIPPED],
        'packages': packages,
        'relationships': relationships,
    }
    if extracted:
        document['hasExtractedLicensingInfos'] = [extracted[k] for k in sorted(extracted)]
    with open(arguments.sbom, 'w', encoding='utf-8') as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write('\n')


if __name__ == '__main__':
    options = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    options.add_argument('--sbom')
    options.add_argument('--package', action='append', default=[])
    for name in ('name', 'version', 'commit', 'epoch'):
        options.add_argument('--' + name)
    options.add_argument('--supplier', default='Conduvia Audio')
    arguments = options.parse_args()
    if arguments.sbom:
        sbom(arguments)
    else:
        main()
