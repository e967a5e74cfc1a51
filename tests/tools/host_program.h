// Runs the built conduvia-host as a separate process and hands back what it printed, as a
// person's shell would. Natively it loads the built conduvia.so; under wine the test program,
// conduvia-host.exe and conduvia.dll all sit in the build folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Finished {
    int status = -1;  // the exit status
    std::string out;  // stdout
    std::string err;  // stderr
};

// Paths and arguments are UTF-8 text, as the program takes them, on Windows too.

// conduvia-host with these arguments; stdin is empty, or holds `input`.
Finished runHost(const std::vector<std::string>& arguments);
Finished runHost(const std::vector<std::string>& arguments, const std::string& input);

// conduvia-host with stdout and stderr on one open file (a shell's >file 2>&1); out holds the file.
Finished runHostIntoOneFile(const std::vector<std::string>& arguments);

#if !defined(_WIN32)
// conduvia-host on a terminal (a pseudo-terminal) of that many columns; out holds what the
// terminal got, stdout and stderr together, with the terminal's line ends ("\r\n").
Finished runHostOnTerminal(const std::vector<std::string>& arguments, unsigned short columns);
#endif

// The module file to pass as MODULE.
std::string modulePath();

// A module file of fake_module.cpp: "no_factory", "no_entry" or "leak".
std::string fakeModulePath(const std::string& which);

// A file of tools/examples or tools/golden, as copied into the build folder.
std::string toolFile(const std::string& name);
std::string readFile(const std::string& path);

// A fresh folder for this test program's files, removed when the program ends.
std::filesystem::path scratchFolder();
// Writes text to a new file in the scratch folder and returns its path.
std::string writeFile(const std::string& name, const std::string& text);

// Every line of out as one JSON object; a line that is not JSON fails the current test.
std::vector<nlohmann::json> jsonLines(const std::string& out);
