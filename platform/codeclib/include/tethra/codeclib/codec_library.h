// Loading one coder library by absolute path from a given folder (the
// program's library folder), never through the loader's search path, and
// finding its one export.
#ifndef TETHRA_CODECLIB_CODEC_LIBRARY_H
#define TETHRA_CODECLIB_CODEC_LIBRARY_H

#include <filesystem>
#include <string>
#include <string_view>

namespace tethra {

class CodecLibrary {
public:
    CodecLibrary() = default;
    ~CodecLibrary();
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    // "lib<name>.so": the file of the coder library with that name.
    static std::string FileName(std::string_view library_name);

    // Loads folder/file_name with local symbol binding.  folder must be
    // absolute and file_name a plain file name (no folder part).
    bool Open(const std::filesystem::path& folder, const std::string& file_name, std::string* error);
    bool is_open() const { return handle_ != nullptr; }
    void Close();

    // The export's address, or null with a message in *error.
    void* Symbol(const char* export_name, std::string* error) const;
    template <class Fn>
    Fn Export(const char* export_name, std::string* error) const {
        return reinterpret_cast<Fn>(Symbol(export_name, error));
    }

private:
    void* handle_ = nullptr;
};

}  // namespace tethra

#endif
