// The programs' files stand in layers: a room (a header and the source file
// of the same name) includes only rooms below it, so nothing below depends on
// what sits above it. Read from the `#include "..."` lines of src/; a failure
// names the circle that an include closed.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path source_dir = std::filesystem::path(QVX_SOURCE_DIR) / "src";

using room_graph = std::map<std::string, std::set<std::string>>;

std::string room_of(const std::filesystem::path& file) { return file.stem().string(); }

// Every room of src/ and the rooms of src/ it includes, itself left out.
room_graph source_rooms() {
    room_graph rooms;
    for (const auto& entry : std::filesystem::directory_iterator(source_dir)) {
        const std::filesystem::path& file = entry.path();
        const std::string extension = file.extension().string();
        if (extension != ".h" && extension != ".cpp") continue;
        std::set<std::string>& includes = rooms[room_of(file)];
        std::ifstream text(file);
        for (std::string line; std::getline(text, line);) {
            if (!line.starts_with("#include \"")) continue;
            const std::string name = line.substr(10, line.find('"', 10) - 10);
            const std::string included = room_of(name);
            if (included != room_of(file) && std::filesystem::exists(source_dir / name)) includes.insert(included);
        }
    }
    return rooms;
}

// The first circle found from `room`, as "a -> b -> a", or nothing.
std::string circle_from(const room_graph& rooms, const std::string& room, std::vector<std::string>& path,
                        std::set<std::string>& done) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != room) continue;
        std::string circle;
        for (std::size_t j = i; j < path.size(); ++j) circle += path[j] + " -> ";
        return circle + room;
    }
    if (done.count(room) != 0) return {};
    path.push_back(room);
    const auto found = rooms.find(room);
    if (found != rooms.end()) {
        for (const std::string& below : found->second) {
            const std::string circle = circle_from(rooms, below, path, done);
            if (!circle.empty()) return circle;
        }
    }
    path.pop_back();
    done.insert(room);
    return {};
}

TEST(TarnelIncludeLayers, NoRoomIncludesOneAboveIt) {
    const room_graph rooms = source_rooms();
    ASSERT_GT(rooms.size(), 40u) << "the sources were not found in " << source_dir;
    std::set<std::string> done;
    for (const auto& [room, includes] : rooms) {
        std::vector<std::string> path;
        EXPECT_EQ(circle_from(rooms, room, path, done), "");
    }
}

}  // namespace
