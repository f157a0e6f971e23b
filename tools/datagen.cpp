// datagen: writes every data file the program reads into a runnable directory.
//
//   datagen <run dir> <flag dir> <flag licence> <title font> <fixedsys font> <fixedsys licence>
//           <terminal font> <terminal licence>
//
// Models (kv6/), images (png/, png/ui/) and sounds (wav/) are generated; the flag atlas is
// composed from the flag set in <flag dir>; the two fonts are copied with their licences.
// The output depends only on the inputs, so a rebuild gives identical files.
#include <filesystem>

#include "datagen/datagen.h"

int main(int argc, char** argv) {
    if (argc != 9)
        die("usage: datagen <run dir> <flag dir> <flag licence> <title font> <fixedsys font> "
            "<fixedsys licence> <terminal font> <terminal licence>");
    const std::string out = argv[1];
    for (const char* sub : {"kv6", "png/ui", "wav", "fonts"})
        std::filesystem::create_directories(out + "/" + sub);

    const std::vector<uint8_t> title_font = read_whole_file(argv[4]);
    models_generate(out);
    images_generate(out, title_font);
    flags_generate(out, argv[2], title_font, argv[3]);
    sounds_generate(out);

    write_whole_file(out + "/fonts/Fixedsys.ttf", read_whole_file(argv[5]));
    write_whole_file(out + "/fonts/Fixedsys.LICENSE", read_whole_file(argv[6]));
    write_whole_file(out + "/fonts/Terminal.ttf", read_whole_file(argv[7]));
    write_whole_file(out + "/fonts/Terminal.LICENSE", read_whole_file(argv[8]));
    return 0;
}
