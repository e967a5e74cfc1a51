/*
 * Starts conduvia-host as a child process, waits for it to end and hands its exit status and
 * output back in a Finished. runHost and runHostIntoOneFile write a numbered input file, let spawn
 * connect the standard streams to files in the scratch folder, and read those files once the child
 * is gone. runHostOnTerminal goes another way: it forks onto a pseudo-terminal and collects the
 * output itself while the child runs. On Windows the program, module and tool files are looked up
 * beside the running test program, elsewhere through paths the build defines. The scratch folder
 * is shared by the whole test process, so tests must choose different names for their files.
 */
#include "host_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "utf8_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#ifndef CONDUVIA_HOST_PROGRAM
#error "CONDUVIA_HOST_PROGRAM must name the built conduvia-host"
#endif
#ifndef CONDUVIA_MODULE_FILE
#error "CONDUVIA_MODULE_FILE must name the built module file"
#endif

namespace fs = std::filesystem;
using conduvia_kit::pathFromUtf8;
using conduvia_kit::utf8FromPath;

namespace {

// Binary mode keeps line ends as the child wrote them, so a "\r\n" is visible to the tests. A file
// that cannot be opened gives an empty string, with no failure reported here.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(_WIN32)
// A null module handle means the running test program itself. The call returns the number of
// characters written, so the resize cuts the oversized buffer down to the path before its last
// component is dropped.
fs::path programFolder() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer).parent_path();
}

// The command line as CreateProcessW takes it: every argument quoted (none of ours holds a quote),
// from UTF-8 to UTF-16.
std::wstring commandLine(const fs::path& program, const std::vector<std::string>& arguments) {
    // The program's own path goes first because the child takes the first word as its argv[0].
    // With the arguments run and a b the line is "C:\x\host.exe" "run" "a b"; the quotes keep a
    // space inside one argument.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& argument : arguments) line += L" \"" + pathFromUtf8(argument).wstring() + L"\"";
    return line;
}

// One start of the program with its standard handles on these files; false (with the error in
// `error`) when the process could not be started.
bool startOnce(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& in,
               const fs::path& out, const fs::path& err, Finished& finished, DWORD& error) {
    // The TRUE makes the file handles inheritable. Together with the TRUE given to CreateProcessW
    // it lets the child use them as its standard streams; with either one missing the handle
    // values would mean nothing in the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inFile = CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE outFile = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    // err == out: both handles are one open file, as a shell's 2>&1 makes them.
    HANDLE errFile =
        err == out ? outFile
                   : CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inFile;
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets the buffer of a local, modifiable
    // string.
    std::wstring line = commandLine(program, arguments);
    const bool started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // Read at once, since the CloseHandle calls below could replace the thread's last error, and
    // spawn decides by this value whether to try again.
    error = started ? 0 : GetLastError();
    if (started) {
        // The exit code is final only after the process has ended; asked for earlier it would be
        // STILL_ACTIVE.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        finished.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The parent's handles are closed after a failed start too, so that another attempt can open
    // the same files for writing. CREATE_ALWAYS then empties them again.
    CloseHandle(inFile);
    CloseHandle(outFile);
    // With a shared output file errFile is the same handle as outFile and has already been closed.
    if (errFile != outFile) CloseHandle(errFile);
    return started;
}

// Under wine on a loaded machine a new process now and then dies while wine itself starts it,
// before any of the program's code runs, and CreateProcessW reports ERROR_INTERNAL_ERROR. Nothing
// of the program ran, so starting it again is safe; any other error, or three of these in a row,
// fails the test.
Finished spawn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& in,
               const fs::path& out, const fs::path& err) {
    Finished finished;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(program, arguments, in, out, err, finished, error)) return finished;
        if (error != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "note: the new process of %s was lost at start-up (error %lu); starting it again\n",
                     program.string().c_str(), error);
        Sleep(100);
    }
    // Reached after a different error or a third lost start. The returned status is still -1, so a
    // caller's check of the exit status fails as well.
    ADD_FAILURE() << "cannot start " << program.string() << ": error " << error;
    return finished;
}
#else
Finished spawn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& in,
               const fs::path& out, const fs::path& err) {
    // The actions are carried out in the child in the order they are added. Descriptor 1 must
    // therefore be opened before it is duplicated onto 2; sharing one open file also shares its
    // write position, so the two streams do not overwrite each other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err == out)  // one open file for both, as a shell's 2>&1 makes it
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // words owns the text that argv points into. It has to be complete before the pointers are
    // taken, because growing the vector could move the strings.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Finished finished;
    pid_t child = 0;
    // posix_spawn returns the error number itself instead of setting errno. The program is given
    // by path, with no search through PATH.
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << error;
        return finished;
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal is reported as a shell does it: signal 11 gives 128 + 11 = 139,
    // which cannot be mistaken for status 0.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}
#endif

fs::path programPath() {
#if defined(_WIN32)
    return programFolder() / CONDUVIA_HOST_PROGRAM;
#else
    return CONDUVIA_HOST_PROGRAM;
#endif
}

// Owns the scratch folder: created with a random number in its name, so that test programs running
// side by side are unlikely to meet, and removed with its contents on destruction. The error_code
// overload keeps a failed removal from throwing out of the destructor.
struct Scratch {
    Scratch() {
        path = fs::temp_directory_path() / ("conduvia-host-tests-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

}  // namespace

// The folder is made on the first call and removed when static objects are destroyed at normal
// program end. Files of earlier tests therefore remain there while later ones run.
fs::path scratchFolder() {
    static Scratch scratch;
    return scratch.path;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before its path is returned to be given to a child. An existing file of that name is
// overwritten.
std::string writeFile(const std::string& name, const std::string& text) {
    const fs::path path = scratchFolder() / pathFromUtf8(name);
    std::ofstream(path, std::ios::binary) << text;
    return utf8FromPath(path);
}

std::string modulePath() {
#if defined(_WIN32)
    return utf8FromPath(programFolder() / CONDUVIA_MODULE_FILE);
#else
    return CONDUVIA_MODULE_FILE;
#endif
}

// A name other than "no_factory" and "leak" selects the module without an entry, so a misspelled
// name is not reported.
std::string fakeModulePath(const std::string& which) {
    const std::string file = which == "no_factory" ? CONDUVIA_FAKE_NO_FACTORY
                             : which == "leak"     ? CONDUVIA_FAKE_LEAK
                                                   : CONDUVIA_FAKE_NO_ENTRY;
#if defined(_WIN32)
    return utf8FromPath(programFolder() / file);
#else
    return file;
#endif
}

std::string toolFile(const std::string& name) {
#if defined(_WIN32)
    return utf8FromPath(programFolder() / "tool-files" / pathFromUtf8(name));
#else
    return (fs::path(CONDUVIA_TOOL_FILES) / name).string();
#endif
}

std::string readFile(const std::string& path) { return readWhole(pathFromUtf8(path)); }

#if !defined(_WIN32)
// The argument array is built before the fork, leaving the child little to do before execv.
// Finished.err stays empty because the terminal merges both streams.
Finished runHostOnTerminal(const std::vector<std::string>& arguments, unsigned short columns) {
    std::vector<std::string> words{programPath().string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    int terminal = -1;
    Finished finished;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return finished;
    }
    if (child == 0) {
        // A COLUMNS inherited from the tester's shell could contradict the window size set above.
        unsetenv("COLUMNS");
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the destructors of static objects; a plain exit
        // would run the copy of Scratch in this child and delete the folder the parent is still
        // using.
        _exit(127);
    }
    char buffer[4096];
    // The output is drained before waitpid. In the other order a child that fills the terminal's
    // buffer would block on writing while the parent waits for it to end.
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child closed its side
        finished.out.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}
#endif

Finished runHost(const std::vector<std::string>& arguments) { return runHost(arguments, ""); }

// The counter gives each run its own files: run1.in, run1.out and run1.err, then run2.in and so
// on. Earlier results stay untouched when a test makes several runs.
Finished runHost(const std::vector<std::string>& arguments, const std::string& input) {
    static int runs = 0;
    const std::string name = "run" + std::to_string(++runs);
    const fs::path in = pathFromUtf8(writeFile(name + ".in", input));
    const fs::path out = scratchFolder() / (name + ".out");
    const fs::path err = scratchFolder() / (name + ".err");
    Finished finished = spawn(programPath(), arguments, in, out, err);
    finished.out = readWhole(out);
    finished.err = readWhole(err);
    return finished;
}

// This counter is separate from the one in runHost, and the "together" prefix keeps their files
// apart. Passing one path as both out and err is what makes spawn share a single open file;
// Finished.err stays empty.
Finished runHostIntoOneFile(const std::vector<std::string>& arguments) {
    static int runs = 0;
    const std::string name = "together" + std::to_string(++runs);
    const fs::path in = pathFromUtf8(writeFile(name + ".in", ""));
    const fs::path both = scratchFolder() / (name + ".out");
    Finished finished = spawn(programPath(), arguments, in, both, both);
    finished.out = readWhole(both);
    return finished;
}

// A line that does not parse, an empty one included, is reported and left out, and reading goes
// on. The result can therefore be shorter than the output, so an index into it matches the line
// number only while no failure was reported.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        try {
            lines.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::parse_error& error) {
            ADD_FAILURE() << "not a JSON line: " << line << " (" << error.what() << ")";
        }
    }
    return lines;
}
