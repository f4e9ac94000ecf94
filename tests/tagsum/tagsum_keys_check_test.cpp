// tagsum's key sources, check mode, name escaping and --help as a user runs
// them: exact standard output, standard error and status.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_case.h"
#include "digest_helpers.h"

namespace {

using tagsum_test::from_hex;

// TAGSUM_PROGRAM must come from the build as text a std::string can hold; both run_cases() and the
// round-trip test start the program through it.
const std::string tagsum_program = TAGSUM_PROGRAM;

// Expected tags computed for this test with Python:
//   hmac.new(key, data, hashlib.sha256).hexdigest()
const std::string binary_key = std::string("\0\xff" "key\n", 6);  // NUL, a high byte, a final newline
// The bytes of binary_key as digits: 00, ff, then 6b 65 79 for "key" and 0a for the newline. The
// hex cases expect the same tags as the raw key file, so the two constants must change together.
const std::string binary_key_hex = "00ff6b65790a";
// The data here is the content of a.txt; changing that fixture means recomputing each tag whose
// name ends in _a.
const std::string binary_key_a = "24cd80cb03c23c1950bb41df9181508f813c728b11be51dc1a4dcd60350487d0";     // "abc"
const std::string binary_key_stdin = "43b0cd5dace263f06942bb9b89de1d5803a5391b546faadc0155848a91e616e1"; // "hello\n"
// The high bytes and the final newline show that the value is used as it stands: dropping the
// newline or converting the bytes would give another tag. The escape \xc3 ends before the k
// because k is not a hex digit.
const std::string env_key = "\xfe\xc3key\n";  // an environment value holds no NUL
const std::string env_key_a = "a51dac3db710e79d3258c869e9bffa4699c851b27e07fbd7f0c58bb19279ba13";
// The key is 1048576 bytes long, the largest size the help text allows for a key file.
const std::string mebibyte_key_a = "c0bd0abda95f8aab49111006738caf58e9354f03b16db256f686616bcec45be0";  // b"k" * 2**20
// Tag of "hello\n" under a key of no bytes, which is what --hex-key with an empty argument gives.
const std::string empty_key_stdin = "86a6c3caad732043ec207a706c9916a543e3f0c605327cb1bdb9dfcb87a7c8ff";
// Tag of "abc" when the seven characters of the option name are themselves the key.
const std::string dashes_key_a = "d1652ba0afe12923ba2d70b04f11519617794df965e6bc522b48b837eb269953";    // "--check"
// Under the key "secret":
const std::string secret_a = "994d0c814eca043e74cf7920f914860e2cfc2e6ba091f7584b9aeffb85172d66";      // "abc"
// HMAC is defined for a message of no bytes, so an empty file has a tag of its own and can be
// checked like another.
const std::string secret_empty = "f9ea159d88deae51fe9aca5737a4e1c7c4d05d939dcdfd4c761084d6531807ef";  // ""
// The content of b.txt; missing.lst borrows it as a well-formed tag for a file that is not there.
const std::string secret_b = "7775c4d14d47689c232a8aab2986566b7102d183c4f15d62049d73ad94909840";      // "(3:xyz)\n"
// The content of the file whose name holds a newline; the name takes no part in the tag.
const std::string secret_newline = "e84a76f8aafce52583d37aaf6a4abbcfca6e76767a221096169d86ad08197cad";  // "line one\n"
// Serves two files, backslash_name and cr_name, which write_fixtures() gives the same content.
const std::string secret_backslash = "521d0e2afe9740bbdbc46ba92c290205973e032a2cee6622ece82878de4eee0d"; // "back slash"
const std::string secret_stdin = "171d2c178003f35bfc36bf06647ed4a03b8e39861fa266246a9c8f4485dbcab7";  // "hello\n"
// 64 digits is the length of a SHA-256 result in hex (32 bytes, two digits each), so a line with
// this tag counts as properly formatted and fails as a mismatch, not as a malformed line.
const std::string wrong_tag(64, '0');

// The name holds a real newline byte. In a listing it must appear as a backslash and an n, or the
// line would be cut in two.
const std::string newline_name = "new\nline";
// One backslash in the name itself, doubled here by C++ and doubled once more in an escaped
// listing.
const std::string backslash_name = "back\\slash";
// Ends in a carriage return, which a reader that accepts CRLF line ends could take for part of the
// line end if it were not escaped.
const std::string cr_name = "cr\r";

// Expected on standard error, with status 1, when no key is given at all, as with --hex-key or
// --check alone.
const std::string usage = "usage: tagsum [--binary] key [filename]\n";
// The text for ENOSPC, which Linux returns for each write to /dev/full.
const std::string no_space = "tagsum: error writing output: No space left on device\n";

// Compared byte for byte with what --help writes, so a change to the program's help, even to its
// spacing, has to be made here too.
const std::string help =
    "usage: tagsum [--binary|--zero] [--jobs=N] [--recursive] [--] key [file...]\n"
    "       tagsum [--binary|--zero] [--jobs=N] [--recursive] [--hex-key]\n"
    "              --key-file=FILE|--key-env=NAME [--] [file...]\n"
    "       tagsum [--binary|--zero] [--jobs=N] [--recursive] --files0-from=LIST\n"
    "              [--hex-key] key|--key-file=FILE|--key-env=NAME\n"
    "       tagsum --check [--quiet|--status|--warn] [--strict] [--ignore-missing]\n"
    "              [--unlisted=DIR]... [--zero] [--jobs=N] [--hex-key]\n"
    "              key|--key-file=FILE|--key-env=NAME [--] [listing...]\n"
    "       tagsum --help | --version\n"
    "Write the HMAC-SHA-256 of each file, or of standard input, under a key, after\n"
    "a self-test against the known answers of RFC 4231. With --check, read\n"
    "listings of \"HEX  NAME\" lines (standard input when none is named) and check\n"
    "each file against its tag.\n"
    "\n"
    "Key (give one):\n"
    "  key               the argument's bytes; any user can see it with ps(1)\n"
    "  --key-file=FILE   the bytes of FILE as stored, at most 1 MiB; nothing is\n"
    "                    stripped (also --key-file FILE)\n"
    "  --key-env=NAME    the value of environment variable NAME\n"
    "                    (also --key-env NAME)\n"
    "  --hex-key         the key is hex digits; white space in it is ignored\n"
    "Output:\n"
    "  --binary          write the raw 32-byte results instead of hex lines\n"
    "  --zero            end each output line with a NUL, not a newline, and\n"
    "                    write names unescaped; with --check, listing lines end\n"
    "                    with a NUL too (messages are unchanged)\n"
    "  --progress        when standard error is a terminal, keep a status line\n"
    "                    there: files done, bytes, rate, failures with --check,\n"
    "                    and for named regular files the percentage and time left\n"
    "Checking:\n"
    "  --check           check the files named in listings against their tags\n"
    "  --quiet           leave out the OK lines\n"
    "  --status          write no result lines and no summary; see the status\n"
    "  --warn            report each improperly formatted line\n"
    "  --strict          fail when a line is improperly formatted\n"
    "  --ignore-missing  skip listed files that do not exist\n"
    "  --unlisted=DIR    then report each file under DIR that no listing names,\n"
    "                    and each link, FIFO, socket or device there; may be\n"
    "                    repeated (also --unlisted DIR)\n"
    "Reading:\n"
    "  --jobs=N          keep up to N files open and in progress at once (also\n"
    "                    --jobs N), hashed on one thread per usable CPU; the\n"
    "                    output is the same for every N; 1 reads one file at a\n"
    "                    time, best for a spinning disk; more than the CPUs\n"
    "                    helps on a slow network file system; default: four\n"
    "                    per usable CPU\n"
    "  --recursive       a directory stands for every regular file under it, in\n"
    "                    byte order of the names; links met there are skipped\n"
    "  --files0-from=LIST  read the file names from LIST (- for standard input),\n"
    "                    each ended by a NUL byte (also --files0-from LIST)\n"
    "Other:\n"
    "  --help            write this help and exit\n"
    "  --version         write the version and exit\n"
    "  --                end the options: the next argument is the key or a file\n"
    "Exit status: 0 success, 1 trouble (or a file that did not check), 2 the\n"
    "self-test failed.\n";

// Turns a tag in hex into the bytes --binary writes: 64 digits become 32 bytes. The result is
// built from a range, so a zero byte inside the tag does not end it.
std::string raw(const std::string& hex) {
    // Kept in a named variable so that both iterators below belong to the same container.
    const auto data = from_hex(hex);
    return {data.begin(), data.end()};
}

// Works on its own copy, so the shared tag constants stay in lower case; "9946dad4" becomes
// "9946DAD4".
std::string upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The message is the same whether the name was given as a key file, a listing, a listed file or an
// operand. The name goes in unescaped, between a backquote and an apostrophe.
std::string missing_file(const std::string& name) {
    return "tagsum: can't open `" + name + "': No such file or directory\n";
}

// The caller supplies the count and the singular or plural wording, as in "1 line is" against "2
// lines are".
std::string warning(const std::string& text) { return "tagsum: WARNING: " + text + "\n"; }

// The inputs every case may name, in a scratch directory that is the
// working directory of each run.
void write_fixtures(const qvx_test::TempDir& dir) {
    // Three bytes with no final newline; an added newline would change each tag computed for
    // "abc".
    dir.write("a.txt", "abc");
    dir.write("b.txt", "(3:xyz)\n");
    dir.write("empty", "");
    dir.write(newline_name, "line one\n");
    dir.write(backslash_name, "back slash");
    // Same content as the file before it, so one tag covers both names and a mix-up in a case
    // shows in the name alone.
    dir.write(cr_name, "back slash");
    // Serves as a key file that cannot be read, as a listed file that cannot be read and as the
    // directory for --unlisted. It has to exist before the file inside it is written at the end.
    std::filesystem::create_directory(dir.path() + "/sub");
    dir.write("key.bin", binary_key);
    // A leading space, a space and a newline between digits, a final newline and an upper-case B:
    // with the white space skipped, this decodes to binary_key.
    dir.write("key.hex", " 00ff 6B65\n790a\n");
    // The newline is white space and is not counted, which leaves three digits: an odd number.
    dir.write("odd.hex", "abc\n");
    // Exactly at the limit, 1048576 bytes, and must be accepted; the next file is one byte longer
    // and must be refused.
    dir.write("mebibyte.key", std::string(std::size_t{1} << 20, 'k'));
    dir.write("too-large.key", std::string((std::size_t{1} << 20) + 1, 'k'));

    // Both tags are right under the key "secret", so this listing passes with no message on
    // standard error.
    dir.write("ok.lst", secret_a + "  a.txt\n" + secret_empty + "  empty\n");
    // Comments, blank lines, CRLF line ends and upper-case digits are all fine.
    dir.write("crlf.lst", "# made on another system\r\n\r\n" + upper(secret_a) + "  a.txt\r\n\n#\n");
    // One of each kind of trouble, then two of each.
    dir.write("one.lst", wrong_tag + "  a.txt\n" + secret_empty + "  empty\n" + secret_a + "  missing\n" +
                             "not a listing line\n");
    // Six lines, two for each count: a.txt and b.txt have a wrong tag, missing and sub cannot be
    // read, and the last two are malformed, one with a single space before the name and one with
    // 63 digits instead of 64.
    dir.write("two.lst", wrong_tag + "  a.txt\n" + wrong_tag + "  b.txt\n" + secret_a + "  missing\n" +
                             secret_a + "  sub\n" + secret_a + " a.txt\n" + secret_a.substr(1) + "  a.txt\n");
    // The second line has the two spaces of a listing line, but "sha256" is no tag. With no good
    // line in it, the listing is an error of its own instead of a warning with a count.
    dir.write("junk.lst", "# only a comment\nsha256  a.txt\n");
    // Neither name is created here. Both tags are well formed, so the lines count as unreadable
    // files and not as bad lines.
    dir.write("missing.lst", secret_a + "  missing\n" + secret_b + "  gone\n");
    // The missing file comes first, so --ignore-missing has to skip it and go on to a file it can
    // verify.
    dir.write("some-missing.lst", secret_a + "  missing\n" + secret_a + "  a.txt\n");
    // The leading backslash marks an escaped name, but a backslash followed by t is not among the
    // escapes read, so the line is malformed. The good second line keeps the listing from failing
    // for having no proper line, which lets --strict alone decide the status.
    dir.write("unknown-escape.lst", "\\" + secret_a + "  a\\t.txt\n" + secret_empty + "  empty\n");
    // Each line starts with a backslash to mark its name as escaped. In the file the names read
    // new\nline, back\\slash and cr\r, which decode to the three special names above.
    dir.write("escaped.lst", "\\" + secret_newline + "  new\\nline\n" + "\\" + secret_backslash +
                                 "  back\\\\slash\n" + "\\" + secret_backslash + "  cr\\r\n");
    // Made under binary_key and not "secret"; the wrong-key case uses the same listing to get a
    // mismatch.
    dir.write("key.lst", binary_key_a + "  a.txt\n");
    // Lines ended by NULs, for --zero, with the names as they are.
    const std::string nul(1, '\0');
    // No line starts with a backslash and the newline in the second name is a real one: here a NUL
    // alone ends a line. The NUL is joined as a string of length one, since a literal "\0" would
    // be added as an empty C string.
    dir.write("zero.lst", secret_a + "  a.txt" + nul + secret_newline + "  new\nline" + nul + secret_backslash +
                              "  back\\slash" + nul + secret_backslash + "  cr\r" + nul);
    // A failure, a missing file, a line escaped as between newlines (malformed
    // here), a comment, an empty line and a last line without its NUL.
    dir.write("zero-trouble.lst", wrong_tag + "  a.txt" + nul + secret_a + "  missing" + nul + "\\" +
                                      secret_newline + "  new\\nline" + nul + "# comment" + nul + nul +
                                      secret_empty + "  empty");
    // No listing names this file, so --unlisted=sub has something to report; the newline in its
    // name shows whether the report is written unescaped under --zero.
    dir.write("sub/un\nlisted", "");
}

// Also passed to cases that name their files, where a run that hashed standard input by mistake
// would not give the expected output.
const std::string hello = "hello\n";  // standard input, where a case does not need another

// Every case runs in one directory of the fixtures above, under the
// invocation name its messages start with.
void run_cases(const std::vector<qvx_test::CommandCase>& cases) {
    // One directory for the whole table, new for each call: a case that changed a fixture could
    // alter the result of another, so the cases must leave the files as they are.
    const qvx_test::TempDir dir;
    write_fixtures(dir);
    // Without argv0 the expected "tagsum: " at the start of each message would depend on where the
    // program was built.
    qvx_test::expect_runs_in(dir, tagsum_program, cases, {.argv0 = "tagsum"});
}

// Several routes to one key must give one tag: the raw file, the file through a pipe, and hex from
// a file, an argument or the environment. The key has a NUL first and a newline last, so a route
// that stopped at the NUL or stripped the newline would fail.
TEST(TagsumKeysCheck, KeySourcesAgreeWithPythonHmac) {
    const std::string a_line = binary_key_a + "  a.txt\n";
    // A row holds the case's name, the arguments, standard input, the expected standard output and
    // standard error, the status and, where needed, run options such as the environment. In the
    // pipe case standard input is the key itself. The last two rows show what "--" does: with
    // --key-file the next argument is a file, without a key source it is the key.
    run_cases({
        {"key file", {"--key-file", "key.bin", "a.txt"}, hello, a_line, "", 0},
        {"key file with =", {"--key-file=key.bin", "a.txt"}, hello, a_line, "", 0},
        {"key file, standard input", {"--key-file=key.bin"}, hello, binary_key_stdin + "\n", "", 0},
        {"key file, binary", {"--binary", "--key-file=key.bin", "a.txt"}, hello, raw(binary_key_a), "", 0},
        {"key file through a pipe", {"--key-file=/dev/stdin", "a.txt"}, binary_key, a_line, "", 0},
        {"key file of exactly 1 MiB", {"--key-file=mebibyte.key", "a.txt"}, hello, mebibyte_key_a + "  a.txt\n", "", 0},
        {"hex key file with white space and upper case", {"--hex-key", "--key-file", "key.hex", "a.txt"}, hello,
         a_line, "", 0},
        {"hex key argument", {"--hex-key", binary_key_hex, "a.txt"}, hello, a_line, "", 0},
        {"hex key argument with spaces", {"--hex-key", "00 FF 6b 65 79 0a", "a.txt"}, hello, a_line, "", 0},
        {"empty hex key", {"--hex-key", ""}, hello, empty_key_stdin + "\n", "", 0},
        {"environment", {"--key-env=QVX_TEST_KEY", "a.txt"}, "", env_key_a + "  a.txt\n", "", 0,
         {.env = {"QVX_TEST_KEY=" + env_key}}},
        {"environment, name as next argument", {"--key-env", "QVX_TEST_KEY", "a.txt"}, "", env_key_a + "  a.txt\n",
         "", 0, {.env = {"QVX_TEST_KEY=" + env_key}}},
        {"hex key from the environment", {"--hex-key", "--key-env=QVX_TEST_KEY", "a.txt"}, "", a_line, "", 0,
         {.env = {"QVX_TEST_KEY=" + binary_key_hex + "\n"}}},
        {"with a key source every operand is a file", {"--key-file=key.bin", "--", "--binary"}, hello, "",
         missing_file("--binary"), 1},
        {"double dash makes --check the key", {"--", "--check", "a.txt"}, hello, dashes_key_a + "  a.txt\n", "", 0},
    });
}

// Each row expects nothing on standard output and status 1, even though most of them also name
// a.txt, which exists and could have been hashed.
TEST(TagsumKeysCheck, KeySourcesFailBeforeAnyInputIsRead) {
    // The position in the bad-digit message counts from 1 and includes white space: in "00 fg" the
    // g is character 5. For a second key source the message names the later option, and repeating
    // the same option with the same file is refused as well.
    run_cases({
        {"missing key file", {"--key-file=nokey", "a.txt"}, hello, "", missing_file("nokey"), 1},
        {"key file is a directory", {"--key-file=sub", "a.txt"}, hello, "",
         "tagsum: error reading `sub': Is a directory\n", 1},
        {"key file over 1 MiB", {"--key-file", "too-large.key", "a.txt"}, hello, "",
         "tagsum: error reading `too-large.key': File too large\n", 1},
        {"unset variable", {"--key-env=QVX_TEST_UNSET", "a.txt"}, hello, "",
         "tagsum: environment variable `QVX_TEST_UNSET' is not set\n", 1},
        {"odd number of hex digits", {"--hex-key", "--key-file=odd.hex", "a.txt"}, hello, "",
         "tagsum: hex key: odd number of hex digits\n", 1},
        {"not a hex digit", {"--hex-key", "00 fg", "a.txt"}, hello, "",
         "tagsum: hex key: character 5 is neither a hex digit nor white space\n", 1},
        {"key file needs a name", {"--key-file"}, hello, "", "tagsum: option `--key-file' needs a value\n", 1},
        {"two key sources", {"--key-file=key.bin", "--key-env=HOME", "a.txt"}, hello, "",
         "tagsum: option `--key-env': only one key source may be given\n", 1},
        {"the same source twice", {"--key-file=key.bin", "--key-file=key.bin", "a.txt"}, hello, "",
         "tagsum: option `--key-file': only one key source may be given\n", 1},
        {"hex key alone has no key", {"--hex-key"}, hello, "", usage, 1},
    });
}

// Output and errors are compared exactly, so the rows also fix the order of the messages and the
// singular and plural forms.
TEST(TagsumKeysCheck, CheckReportsEachFileAndSums) {
    // What one.lst gives on standard error: first the open error, met while the files are checked,
    // then the summary in the order malformed, unreadable, mismatched. Several rows reuse it, with
    // or without --quiet.
    const std::string one_err = missing_file("missing") + warning("1 line is improperly formatted") +
                                warning("1 listed file could not be read") +
                                warning("1 computed checksum did NOT match");
    // The fourth line of one.lst is malformed and leaves no trace here; it shows up in the
    // warnings alone.
    const std::string one_out = "a.txt: FAILED\nempty: OK\nmissing: FAILED open or read\n";
    // The options differ in what they silence: --quiet drops the OK lines, --status drops results
    // and summary but keeps open errors and the complaint about a listing with no proper line.
    // Malformed lines alone leave the status 0 unless --strict is given. Counts start again for
    // each listing, so missing.lst reports 2 unreadable files and one.lst after it reports 1. A
    // listing that cannot be opened does not stop the next one, but the status is 1. The wrong key
    // differs from the right one in its last digit.
    run_cases({
        {"all OK", {"--check", "secret", "ok.lst"}, hello, "a.txt: OK\nempty: OK\n", "", 0},
        {"quiet leaves out OK", {"--check", "--quiet", "secret", "ok.lst"}, hello, "", "", 0},
        {"comments, blank lines, CRLF, upper case", {"--check", "secret", "crlf.lst"}, hello, "a.txt: OK\n", "", 0},
        {"one of each trouble", {"--check", "secret", "one.lst"}, hello, one_out, one_err, 1},
        {"quiet keeps the failures", {"--check", "--quiet", "secret", "one.lst"}, hello,
         "a.txt: FAILED\nmissing: FAILED open or read\n", one_err, 1},
        {"status keeps only the open error", {"--check", "--status", "secret", "one.lst"}, hello, "",
         missing_file("missing"), 1},
        {"warn names the line", {"--check", "--warn", "secret", "one.lst"}, hello, one_out,
         missing_file("missing") + "tagsum: one.lst: 4: improperly formatted line\n" +
             warning("1 line is improperly formatted") + warning("1 listed file could not be read") +
             warning("1 computed checksum did NOT match"),
         1},
        {"the last of --status and --quiet wins", {"--check", "--status", "--quiet", "secret", "one.lst"}, hello,
         "a.txt: FAILED\nmissing: FAILED open or read\n", one_err, 1},
        {"two of each trouble", {"--check", "secret", "two.lst"}, hello,
         "a.txt: FAILED\nb.txt: FAILED\nmissing: FAILED open or read\nsub: FAILED open or read\n",
         missing_file("missing") + "tagsum: error reading `sub': Is a directory\n" +
             warning("2 lines are improperly formatted") + warning("2 listed files could not be read") +
             warning("2 computed checksums did NOT match"),
         1},
        {"malformed lines alone pass", {"--check", "secret", "unknown-escape.lst"}, hello, "empty: OK\n",
         warning("1 line is improperly formatted"), 0},
        {"strict fails on them", {"--check", "--strict", "secret", "unknown-escape.lst"}, hello, "empty: OK\n",
         warning("1 line is improperly formatted"), 1},
        {"no properly formatted line", {"--check", "secret", "junk.lst"}, hello, "",
         "tagsum: junk.lst: no properly formatted lines found\n", 1},
        {"no properly formatted line, even with --status", {"--check", "--status", "secret", "junk.lst"}, hello, "",
         "tagsum: junk.lst: no properly formatted lines found\n", 1},
        {"every file missing", {"--check", "secret", "missing.lst"}, hello,
         "missing: FAILED open or read\ngone: FAILED open or read\n",
         missing_file("missing") + missing_file("gone") + warning("2 listed files could not be read"), 1},
        {"ignore-missing with every file missing", {"--check", "--ignore-missing", "secret", "missing.lst"}, hello, "",
         "tagsum: missing.lst: no file was verified\n", 1},
        {"ignore-missing with one file there", {"--check", "--ignore-missing", "secret", "some-missing.lst"}, hello,
         "a.txt: OK\n", "", 0},
        {"listing from standard input", {"--check", "secret"}, secret_a + "  a.txt\n", "a.txt: OK\n", "", 0},
        {"empty standard input", {"--check", "secret"}, "", "", "tagsum: -: no properly formatted lines found\n", 1},
        {"several listings, one missing", {"--check", "secret", "ok.lst", "nolisting", "crlf.lst"}, hello,
         "a.txt: OK\nempty: OK\na.txt: OK\n", missing_file("nolisting"), 1},
        {"a summary after each listing", {"--check", "--quiet", "secret", "missing.lst", "one.lst"}, hello,
         "missing: FAILED open or read\ngone: FAILED open or read\na.txt: FAILED\nmissing: FAILED open or read\n",
         missing_file("missing") + missing_file("gone") + warning("2 listed files could not be read") + one_err,
         1},
        {"escaped names", {"--check", "secret", "escaped.lst"}, hello,
         "\\new\\nline: OK\n\\back\\\\slash: OK\n\\cr\\r: OK\n", "", 0},
        {"key file", {"--check", "--key-file=key.bin", "key.lst"}, hello, "a.txt: OK\n", "", 0},
        {"wrong key", {"--check", "--hex-key", "00ff6b65790b", "key.lst"}, hello, "a.txt: FAILED\n",
         warning("1 computed checksum did NOT match"), 1},
        {"check without a key", {"--check"}, hello, "", usage, 1},
    });
}

TEST(TagsumKeysCheck, CheckOptionConflictsAreUsageErrors) {
    std::vector<qvx_test::CommandCase> cases;
    // The option serves as the case's name, as the argument and inside the message, so --quiet
    // expects "tagsum: option `--quiet' needs `--check'". A new option that depends on --check can
    // be added to this list.
    for (const char* option : {"--quiet", "--status", "--warn", "--strict", "--ignore-missing"})
        cases.push_back({option, {option, "secret", "a.txt"}, hello, "",
                         std::string("tagsum: option `") + option + "' needs `--check'\n", 1});
    cases.push_back({"binary", {"--check", "--binary", "secret", "ok.lst"}, hello, "",
                     "tagsum: option `--binary' does not go with `--check'\n", 1});
    // The same message as with the options the other way round: it names --binary as the one that
    // does not fit, whichever came first.
    cases.push_back({"binary first", {"--binary", "--check", "secret", "ok.lst"}, hello, "",
                     "tagsum: option `--binary' does not go with `--check'\n", 1});
    run_cases(cases);
}

TEST(TagsumKeysCheck, ListingEscapesNamesThatCouldBreakALine) {
    // The leading backslash appears on lines whose name needed escaping, so the line for a.txt has
    // none. Error messages are not listing lines: the name with a backslash is repeated there
    // unchanged.
    run_cases({
        {"newline, backslash and carriage return",
         {"secret", "a.txt", newline_name, backslash_name, cr_name}, hello,
         secret_a + "  a.txt\n\\" + secret_newline + "  new\\nline\n\\" + secret_backslash + "  back\\\\slash\n\\" +
             secret_backslash + "  cr\\r\n",
         "", 0},
        {"errors name the file as given", {"secret", "missing\\one"}, hello, "", missing_file("missing\\one"), 1},
    });
}

// --zero: NUL line ends and names as they are, in every line tagsum writes
// on standard output and in the listings it reads; messages stay lines.
TEST(TagsumKeysCheck, ZeroNulEndedLinesWithNamesAsTheyAre) {
    // Built from a count and a character so that it really holds one byte.
    const std::string nul(1, '\0');
    // The line number counts NUL-ended lines: a.txt is 1, missing is 2 and the escaped line is 3.
    // That line is malformed because --zero knows no escapes, so its leading backslash is not part
    // of a tag. The messages themselves still end in newlines.
    const std::string trouble_err = missing_file("missing") + "tagsum: zero-trouble.lst: 3: improperly formatted line\n" +
                                    warning("1 line is improperly formatted") +
                                    warning("1 listed file could not be read") +
                                    warning("1 computed checksum did NOT match");
    // A last line with no NUL after it is still checked, both from standard input and at the end
    // of zero-trouble.lst. In the --unlisted row --quiet hides the OK lines but not the unlisted
    // file, which also makes the status 1. The clash with --binary gives one message for both
    // orders.
    run_cases({
        {"listing lines", {"--zero", "secret", "a.txt", newline_name, backslash_name, cr_name}, hello,
         secret_a + "  a.txt" + nul + secret_newline + "  new\nline" + nul + secret_backslash + "  back\\slash" +
             nul + secret_backslash + "  cr\r" + nul,
         "", 0},
        {"standard input", {"--zero", "secret"}, hello, secret_stdin + nul, "", 0},
        {"check", {"--check", "--zero", "secret", "zero.lst"}, hello,
         "a.txt: OK" + nul + "new\nline: OK" + nul + "back\\slash: OK" + nul + "cr\r: OK" + nul, "", 0},
        {"check from standard input", {"--zero", "--check", "secret"}, secret_a + "  a.txt", "a.txt: OK" + nul, "", 0},
        {"check with trouble", {"--check", "--zero", "--warn", "secret", "zero-trouble.lst"}, hello,
         "a.txt: FAILED" + nul + "missing: FAILED open or read" + nul + "empty: OK" + nul, trouble_err, 1},
        {"files not listed", {"--check", "--zero", "--quiet", "--unlisted=sub", "secret", "zero.lst"}, hello,
         "sub/un\nlisted: not listed" + nul, warning("1 file is not listed"), 1},
        {"not with --binary", {"--zero", "--binary", "secret", "a.txt"}, hello, "",
         "tagsum: option `--zero' does not go with `--binary'\n", 1},
        {"not with --binary, either order", {"--binary", "--zero", "secret", "a.txt"}, hello, "",
         "tagsum: option `--zero' does not go with `--binary'\n", 1},
    });
}

// A listing that tagsum wrote checks OK, whatever the names hold.
TEST(TagsumKeysCheck, ListingRoundTripsThroughCheck) {
    const qvx_test::TempDir dir;
    write_fixtures(dir);
    qvx_test::RunOptions make;
    make.args = {"--key-file=key.bin", "a.txt", newline_name, backslash_name, cr_name};
    // Both runs need the same working directory, because the listing holds relative names.
    make.cwd = dir.path();
    const auto listing = qvx_test::run_program(tagsum_program, make);
    // Stops here on failure, since checking an incomplete listing would say nothing about the
    // round trip.
    ASSERT_EQ(listing.status, 0) << listing.err;
    qvx_test::RunOptions check;
    // With no listing named, --check reads standard input, which is given the first run's output
    // unchanged.
    check.args = {"--check", "--key-file=key.bin"};
    check.stdin_data = listing.out;
    check.cwd = dir.path();
    const auto result = qvx_test::run_program(tagsum_program, check);
    // Result lines escape names as listings do: the file back\slash is reported with a backslash
    // in front and its own backslash doubled.
    EXPECT_EQ(result.out, "a.txt: OK\n\\new\\nline: OK\n\\back\\\\slash: OK\n\\cr\\r: OK\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(TagsumKeysCheck, HelpWritesTheUsageSummary) {
    // --help wins over --binary with --check, a pair that is otherwise refused, but after the key
    // it is taken as a file name. The /dev/full rows expect status 1: output that could not be
    // written is a failure even when the files themselves check.
    run_cases({
        {"help", {"--help"}, hello, help, "", 0},
        {"help after other options", {"--binary", "--check", "--help"}, hello, help, "", 0},
        {"help after the key is a file", {"secret", "--help"}, hello, "", missing_file("--help"), 1},
        {"help to a full device", {"--help"}, hello, "", no_space, 1, {.stdout_path = "/dev/full"}},
        {"check to a full device", {"--check", "secret", "ok.lst"}, hello, "", no_space, 1,
         {.stdout_path = "/dev/full"}},
    });
}

}  // namespace
