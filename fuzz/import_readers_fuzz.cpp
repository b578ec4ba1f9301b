// The import readers on a file of any bytes: delimited text, the HTML export and
// the interchange format, each read from the start to its last record.
//
// Input: one byte that picks the reader (its value modulo 3: delimited text, HTML,
// interchange format), then the file's bytes. Delimited text gets a role for each
// of its columns in turn, and "/" as the folder separator.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/import_readers.h"
#include "fuzz/fuzz_vault.h"

using namespace quillet;

namespace {

const std::string& ImportFolder() {
    static const std::string folder = [] {
        const std::string made = fuzz::PrivateRoot() + "/import";
        // Attachments of interchange lines are looked up beside the file.
        std::filesystem::create_directories(made + "/attachments/0123456789ABCDEF0123456789ABCDEF");
        std::ofstream(made + "/attachments/0123456789ABCDEF0123456789ABCDEF/note.txt") << "attached";
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string file = ImportFolder() + "/input";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
    }
    std::unique_ptr<TQlCustomImport> reader;
    fuzz::Expected([&] {
        switch (data[0] % 3) {
            case 0: {
                auto csv = std::make_unique<TQlImportCSV>(file);
                for (std::size_t i = 0; i < csv->Columns.size(); ++i)
                    csv->Columns[i].Role = static_cast<std::uint8_t>(i % 8);
                csv->FolderSeparator = u'/';
                reader = std::move(csv);
                break;
            }
            case 1:
                reader = std::make_unique<TQlImportRoboForm>(file);
                break;
            default:
                reader = std::make_unique<TQlImportQLIF>(file);
                break;
        }
        reader->Open();
        TQlImportNode node;
        for (int records = 0; records < 100000 && reader->ReadRecord(node); ++records)
            node.Clear();
        reader->Close();
    });
    return 0;
}
