#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt from the copyright files of the Debian packages that the Windows
binaries are built with (/usr/share/doc/<package>/copyright). Run it again after the toolchain or
one of the libraries changes, and commit the result:  python3 cmake/package/third_party_notices.py
"""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RULE = '=' * 100

INTRODUCTION = '''Third-party software in the Conduvia package
============================================

Conduvia itself is under the MIT licence (LICENSE.txt). The binaries contain the third-party parts
below and nothing else from third parties:

  bin/conduvia.dll        GCC runtime libraries (libgcc, libstdc++), mingw-w64 runtime (CRT),
                          linked statically
  bin/conduvia-host.exe   the same and winpthreads, linked statically, and the header-only
                          libraries nlohmann/json and CLI11

The headers, the libraries in lib/ (the host stand-in and the kit, which hold code of the GCC C++
library's headers under the exception of section 1) and every other file of the package are
Conduvia's own.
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
    return section('1. GCC runtime libraries: libgcc and libstdc++', [
        'In bin/conduvia.dll and bin/conduvia-host.exe, linked statically (-static-libgcc -static-libstdc++).',
        'Licence: GNU General Public License version 3 or later with the GCC Runtime Library Exception 3.1.',
        'From: Debian package gcc-mingw-w64-base %s (g++-mingw-w64-x86-64-posix %s)' %
        (version('gcc-mingw-w64-base'), version('g++-mingw-w64-x86-64-posix')),
    ], body)


def runtime_part(patterns):
    return any(p == '*' or p.startswith('mingw-w64-crt/') or
               (p.startswith('mingw-w64-libraries/winpthreads/') and 'tests_pthread' not in p)
               for p in patterns)


def joined(paragraphs):
    return '\n\n'.join(p.rstrip() for p in paragraphs)


def main():
    parts = [INTRODUCTION, gcc_section()]
    parts.append(section('2. mingw-w64 runtime: the C runtime start-up and support code (mingw-w64-crt) and winpthreads', [
        'The runtime in bin/conduvia.dll and bin/conduvia-host.exe, winpthreads in bin/conduvia-host.exe,',
        'linked statically (-static).',
        'Licences: ZPL-2.1 for mingw-w64 as a whole, the Expat (MIT) licence for winpthreads, and the',
        'licences named below for single files of the runtime.',
        'From: Debian package mingw-w64-x86-64-dev %s; the stanzas of the runtime and of winpthreads.' %
        version('mingw-w64-x86-64-dev'),
    ], joined(stanzas('mingw-w64-x86-64-dev', runtime_part))))
    parts.append(section('3. JSON for Modern C++ (nlohmann/json), header-only', [
        'In bin/conduvia-host.exe, which reads the mixer and script files with it.',
        'Licence: MIT (Expat).',
        'From: Debian package nlohmann-json3-dev %s' % version('nlohmann-json3-dev'),
    ], joined(stanzas('nlohmann-json3-dev', lambda ps: any(p == '*' or p.startswith('include/') for p in ps)))))
    parts.append(section('4. CLI11, header-only', [
        'In bin/conduvia-host.exe, which parses its command line with it.',
        'Licence: BSD-3-Clause.',
        'From: Debian package libcli11-dev %s' % version('libcli11-dev'),
    ], joined(stanzas('libcli11-dev', lambda ps: ps == ['*']))))
    text = re.sub(r'[ \t]+\n', '\n', '\n\n'.join(part.rstrip() for part in parts)) + '\n'
    with open(os.path.join(ROOT, 'THIRD-PARTY-NOTICES.txt'), 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
