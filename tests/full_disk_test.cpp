// Writes that meet a full disk, on a small file system made for the test: config.ini, a
// saved map and the servers file keep what they held (never a cut file, never an empty
// one) and the log says so; a demo keeps the records written before and its closing line
// counts the bytes that reached the file.
#include "base/config.h"
#include "base/settings.h"
#include "base/file.h"
#include "base/log.h"
#include "net/demo.h"
#include "net/saved_servers.h"
#include "test_small_disk.h"
#include "test_support.h"
#include "world/voxel_map.h"
#include "base/setting_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a small disk of its own and works in it.
class FullDisk : public ::testing::Test {
  protected:
    std::filesystem::path      old_dir;
    std::unique_ptr<TestSmallDisk> disk;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        char dir[] = "/tmp/tolvane_full_disk_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        disk = std::make_unique<TestSmallDisk>(dir, 64 * 1024);
        if (disk->mounted())
            std::filesystem::current_path(disk->path);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir);
        const std::filesystem::path dir = disk->path;
        disk.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);  // what is left where nothing was mounted
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(disk->path))
            if (e.path().filename() != "filler")
                out.push_back(e.path().filename().string());
        return out;
    }
};

}  // namespace

// The save that once kept 4 KiB of a longer file: the old file stays byte for byte, with a
// warning; once there is room again the next save writes the change.
TEST_F(FullDisk, ConfigSaveKeepsTheOldFileWholeAndSaysSo) {
    TEST_SMALL_DISK_OR_SKIP(*disk);
    // The player's own lines fill most of a page; the save adds every setting and binding.
    std::string text = "[client]\r\nname = Before\r\n[mine]\r\n";
    for (int i = 0; text.size() < 3500; i++)
        text += "note_" + std::to_string(i) + " = a line of the player's own\r\n";
    std::ofstream("config.ini", std::ios::binary) << text;
    config_defaults(&settings);
    config_reload();
    snprintf(settings.name, sizeof(settings.name), "%s", "After");

    disk->fill();
    {
        TestLogCapture log;
        config_save();
        EXPECT_EQ(read_file("config.ini"), text);
        EXPECT_NE(log.text().find("Could not write 'config.ini'"), std::string::npos) << log.text();
    }
    EXPECT_EQ(names(), std::vector<std::string>{"config.ini"}) << "no temporary file is left";

    disk->free_space();
    config_save();
    const std::string saved = read_file("config.ini");
    EXPECT_NE(saved.find("= After\r\n"), std::string::npos);
    EXPECT_NE(saved.find("note_0"), std::string::npos);
    EXPECT_GT(saved.size(), 4096u);
}

// A map saved on a full disk leaves no file, and one written over keeps its old bytes.
TEST_F(FullDisk, MapSaveLeavesNoCutFile) {
    TEST_SMALL_DISK_OR_SKIP(*disk);
    VoxelMap map;
    ASSERT_TRUE(voxel_map_create(&map, 64, 64, 64, nullptr, 0));
    for (int x = 0; x < 64; x += 2)
        for (int y = 0; y < 64; y++)
            voxel_map_set(&map, x, y, 30 + (x * y) % 20, 0x123456u + (uint32_t)(x * y));
    std::vector<uint8_t> bytes;
    const size_t         size = voxel_map_encode(&map, &bytes);
    ASSERT_GT(size, 16 * 1024u) << "the map must need more room than the disk has left";

    std::ofstream("old.vxl", std::ios::binary) << "an older map";
    disk->fill();
    {
        TestLogCapture log;
        EXPECT_EQ(voxel_map_write_file(&map, "new.vxl"), 0u);
        EXPECT_EQ(voxel_map_write_file(&map, "old.vxl"), 0u);
        EXPECT_NE(log.text().find("Could not write 'new.vxl'"), std::string::npos) << log.text();
    }
    EXPECT_FALSE(std::filesystem::exists("new.vxl"));
    EXPECT_EQ(read_file("old.vxl"), "an older map");
    EXPECT_EQ(names(), std::vector<std::string>{"old.vxl"});

    disk->free_space();
    EXPECT_EQ(voxel_map_write_file(&map, "new.vxl"), size);
    EXPECT_EQ(std::filesystem::file_size("new.vxl"), size);
    voxel_map_destroy(&map);
}

TEST_F(FullDisk, ServersFileKeepsTheOldList) {
    TEST_SMALL_DISK_OR_SKIP(*disk);
    SavedServerList list;
    for (int i = 0; i < 100; i++) {
        SavedServer s{};
        snprintf(s.identifier, sizeof(s.identifier), "zel://127.0.0.%i:%i", i % 250 + 1, 32000 + i);
        snprintf(s.name, sizeof(s.name), "A server with a long name %i", i);
        s.favourite = true;
        s.ping = -1;
        list.push_back(s);
    }
    std::ofstream("servers.txt", std::ios::binary) << "# the old list\n";
    disk->fill();
    TestLogCapture log;
    EXPECT_FALSE(saved_servers_save("servers.txt", list));
    EXPECT_EQ(read_file("servers.txt"), "# the old list\n");
    EXPECT_NE(log.text().find("Could not write 'servers.txt'"), std::string::npos) << log.text();
    EXPECT_EQ(names(), std::vector<std::string>{"servers.txt"});
}

// The recorder streams: when the disk fills, the file keeps its whole records up to there,
// and the closing line says how much of what was fed reached it.
TEST_F(FullDisk, DemoKeepsWhatWasWrittenAndCountsIt) {
    TEST_SMALL_DISK_OR_SKIP(*disk);
    DemoHeader h;
    h.protocol_version = 3;
    snprintf(h.address, sizeof(h.address), "zel://127.0.0.1:32887");
    TestLogCapture log;
    ASSERT_TRUE(demo_record_start("game.demo", &h));
    std::vector<uint8_t> packet(1000, 0x13);
    for (int i = 0; i < 200; i++) {  // 200 KB fed into 64 KiB
        packet[1] = (uint8_t)i;
        demo_record_packet(packet.data(), (int)packet.size());
    }
    demo_record_stop();
    const uintmax_t on_disk = std::filesystem::file_size("game.demo");
    EXPECT_LE(on_disk, 64u * 1024u);
    const std::string text = log.text();
    EXPECT_NE(text.find("Could not write the demo"), std::string::npos) << text;
    EXPECT_NE(text.find("Demo recording ended with " + std::to_string(on_disk) + " of "), std::string::npos)
        << text;

    DemoReader r;
    char       error[128];
    ASSERT_TRUE(demo_open(&r, "game.demo", error, sizeof(error))) << error;
    EXPECT_EQ(r.stop, DEMO_CUT);
    EXPECT_GT(r.records, 40u);
    DemoPacket p;
    for (uint32_t i = 0; i < r.records; i++) {
        ASSERT_EQ(demo_next(&r, &p), DEMO_OK);
        EXPECT_EQ(p.data[1], (uint8_t)i);
    }
    demo_close(&r);
}
