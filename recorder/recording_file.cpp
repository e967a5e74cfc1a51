// The recording's file: written as the session goes, at idle ticks (never in an observer call or
// update), whole JSON after each write, its header settled at unload. A file that cannot be
// written gives the recording up; the session goes on. Host thread only. Guarded by
// tests/recorder (the crash and the unwritable cases).
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "recording.h"

namespace conduvia_recorder {

namespace {

// The file's text after the steps: the file is whole whenever it ends with them.
constexpr char kClosing[] = "\n  ]\n}\n";
// The header's status is rewritten in place: this much room, padded with spaces.
constexpr std::size_t kStatusRoom = 160;

std::FILE* openFile(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide(path.size() + 1, L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()))));
    if (!wide.empty()) wide.pop_back();
    return _wfopen(wide.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

bool seekTo(std::FILE* file, std::uint64_t at) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(at), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

}  // namespace

void Recording::save() {
    if (depth != 0 || mixer_.empty() || !active()) return;
    if (file_ && saved_ == steps_.size() && !full_) return;  // nothing new since the last save
    if (!writeOut(false)) stop("the recording could not be written");
}

bool Recording::write() {
    try {
        return writeFile();
    } catch (...) {
        // No room for the file's text: the file stays as the last save left it (or is not there).
        if (file_) std::fclose(file_);
        file_ = nullptr;
        return false;
    }
}

bool Recording::writeFile() {
    if (!active()) return false;
    flushPending();
    return writeOut(true);
}

std::string Recording::status(bool settled) const {
    std::string text = std::string("\"complete\": ") + (settled && !full_ && !stopped_ ? "true" : "false");
    if (!settled) text += ", \"unfinished\": true";  // the host ended before the unload settled it
    if (stopped_)
        text += ", \"stopped\": " + quoted(stopped_);
    else if (full_)
        text += format(", \"stopped\": \"the recording reached its limit of %zu bytes\"", limit_);
    return text;
}

// The file is valid JSON after each write: the steps not in it yet go over its closing brackets,
// the brackets after them, then the header's status in its room. A write cut short leaves the
// file without its closing brackets, which the player refuses with the place.
bool Recording::writeOut(bool settled) {
    if (fileFailed_) return false;
    const bool fresh = !file_;
    if (fresh) {
        std::string head = "{\n  \"recording\": {\"module\": " + quoted(module_) + ", ";
        const std::string now = status(settled);
        // Room for the status a later write settles; none when the file is written whole at unload.
        const std::size_t room = settled ? now.size() : std::max(kStatusRoom, now.size());
        const std::uint64_t at = head.size();
        head += now + std::string(room - now.size(), ' ') + "},\n";
        head += "  \"setup\": \"recorded\",\n";
        head += "  \"tick\": 0,\n";  // the idle loop runs at the recorded idle steps only
        head += "  \"mixer\": " + (mixer_.empty() ? std::string("null") : mixer_) + ",\n";
        head += "  \"steps\": [";
        file_ = openFile(path_);
        if (!file_) {
            fileFailed_ = true;
            return false;
        }
        statusAt_ = at;
        statusRoom_ = room;
        savedStatus_ = now;
        stepsAt_ = head.size();
        saved_ = 0;
        if (std::fwrite(head.data(), 1, head.size(), file_) != head.size()) return fileFailure();
    }
    if (fresh || saved_ < steps_.size()) {
        const std::size_t size = steps_.size() - saved_;
        if (!seekTo(file_, stepsAt_ + saved_) || std::fwrite(steps_.data() + saved_, 1, size, file_) != size ||
            std::fwrite(kClosing, 1, sizeof kClosing - 1, file_) != sizeof kClosing - 1)
            return fileFailure();
        saved_ = steps_.size();
    }
    const std::string now = status(settled);
    if (now != savedStatus_ && now.size() <= statusRoom_) {
        const std::string text = now + std::string(statusRoom_ - now.size(), ' ');
        if (!seekTo(file_, statusAt_) || std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            return fileFailure();
        savedStatus_ = now;
    }
    if (std::fflush(file_) != 0) return fileFailure();
    if (!settled) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    fileFailed_ = !closed;
    return closed;
}

bool Recording::fileFailure() {
    std::fclose(file_);
    file_ = nullptr;
    fileFailed_ = true;
    return false;
}

}  // namespace conduvia_recorder
