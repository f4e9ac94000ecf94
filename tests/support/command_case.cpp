// The runner of the command-line tables: a case's setting over its table's,
// turned into the options of one run, and the comparison of what it showed.
#include "command_case.h"

namespace qvx_test {
namespace {

// A path as a shell's redirection takes it: relative to the working directory.
std::string in_directory(const std::string& directory, const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : directory + "/" + path;
}

std::optional<std::string> path_in(const std::string& directory, const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return in_directory(directory, *path);
}

RunSetting over(const RunSetting& table, const RunSetting& own) {
    RunSetting setting = table;
    if (own.program) setting.program = own.program;
    if (own.argv0) setting.argv0 = own.argv0;
    setting.env.insert(setting.env.end(), own.env.begin(), own.env.end());
    if (own.stdin_path) setting.stdin_path = own.stdin_path;
    if (own.stdout_path) setting.stdout_path = own.stdout_path;
    return setting;
}

}  // namespace

void expect_run_in(const TempDir& directory, const std::string& program, const CommandCase& c,
                   const RunSetting& table) {
    for (const InputFile& file : c.files) directory.write(file.name, file.content);
    const RunSetting setting = over(table, c.setting);
    RunOptions options;
    options.args = c.args;
    options.stdin_data = c.input;
    options.stdin_path = path_in(directory.path(), setting.stdin_path);
    options.stdout_path = path_in(directory.path(), setting.stdout_path);
    options.argv0 = setting.argv0;
    options.env = setting.env;
    options.cwd = directory.path();
    const RunResult result = run_program(setting.program.value_or(program), options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

void expect_runs_in(const TempDir& directory, const std::string& program, const std::vector<CommandCase>& cases,
                    const RunSetting& table) {
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_run_in(directory, program, c, table);
    }
}

}  // namespace qvx_test
