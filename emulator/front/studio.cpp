// rand_s, the Windows C runtime's cryptographic random numbers, is declared only on request.
#ifdef _WIN32
#define _CRT_RAND_S
#endif
#include "studio.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <httplib.h>

#include "command_line.h"
#include "operating_system.h"
#include "studio_paths.h"
#include "studio_state.h"


using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The largest request body the server reads: an upload's bound and a little.
constexpr std::size_t kMostBodyBytes = (32u << 20) + 4096;
constexpr char kRefused[] = "this request lacks the studio's token; open the address kartemu studio printed";

// 32 hex digits from the system's source of random numbers.
std::string NewToken() {
    // 16 random bytes become 32 hex digits. The rest of the file relies on that length: the URL
    // prefix "/s/" plus the token is 35 characters.
    unsigned char bytes[16];
#ifdef _WIN32
    // rand_s yields one 4-byte unsigned int per call, so four rounds fill the 16 bytes.
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
        unsigned int value = 0;
        // Without random numbers there can be no token, so the process ends here instead of
        // serving with a guessable one.
        if (rand_s(&value) != 0) std::abort();
        std::memcpy(bytes + i, &value, 4);
    }
#else
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    // A short read counts as a failure too, since the unread bytes of the array would be
    // uninitialised.
    if (random == nullptr || std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) std::abort();
    std::fclose(random);
#endif
    std::string token;
    for (const unsigned char b : bytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        // High half first: 0xAF gives "a" then "f". The bytes are unsigned, so the shift can't
        // produce a negative index.
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

// Compares every byte, so that the time taken says nothing of where a guess went wrong.
bool SameToken(const std::string& given, const std::string& token) {
    // An absent header or parameter arrives as an empty string and is turned away here. The check
    // also keeps the loop below within both strings.
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    // XOR leaves 0 only for equal bytes, and OR keeps any bit once set: "a" against "b" gives 3,
    // which no later match can clear.
    for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

void Reply(httplib::Response& res, const StudioReply& reply) {
    res.status = reply.status;
    // Written compactly on one line. The replace handler turns invalid UTF-8 into the replacement
    // character; the default handler would throw, and error replies can echo text taken from the
    // request.
    res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The lookup uses the extension with its dot and is case-sensitive. Replies carry nosniff, so the
// browser goes by this type: a new kind of page file, above all a script or style sheet, needs its
// own entry here.
const char* ContentType(const fs::path& file) {
    static const std::map<std::string, const char*> kTypes = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"}, {".glb", "model/gltf-binary"}, {".txt", "text/plain; charset=utf-8"}};
    const auto known = kTypes.find(file.extension().string());
    return known == kTypes.end() ? "application/octet-stream" : known->second;
}

// The parameters of the request's address only: a form body must not pass for them.
httplib::Params QueryOf(const httplib::Request& req) {
    // Params is a multimap, so course=1&course=2 keeps both values and Count returns 2. An address
    // without "?" yields no parameters. The parser lives in httplib's detail namespace, so check
    // it when the library is upgraded.
    httplib::Params params;
    const std::size_t mark = req.target.find('?');
    if (mark != std::string::npos) httplib::detail::parse_query_text(req.target.substr(mark + 1), params);
    return params;
}

std::size_t Count(const httplib::Params& params, const std::string& name) { return params.count(name); }

// An absent parameter and an empty one both give ""; callers use Count where the difference
// matters.
std::string Value(const httplib::Params& params, const std::string& name) {
    const auto found = params.find(name);
    return found == params.end() ? "" : found->second;
}

// The course and variant parameters of a request, and nothing else but the token.
bool CourseParameters(const httplib::Request& req, int& course, char& variant, StudioReply& problem) {
    // On success course and variant are set and problem is untouched; on failure only problem is
    // set. Callers must therefore look at the result before using any of the three.
    const httplib::Params params = QueryOf(req);
    for (const auto& [name, value] : params) {
        if (name != "course" && name != "variant" && name != "token") {
            problem = StudioError(400, "unknown parameter \"" + name + "\"; expected course and variant");
            return false;
        }
    }
    const std::string c = Value(params, "course"), v = Value(params, "variant");
    // Exactly one course is required, so a request naming two different ones is refused, not
    // settled by picking one. A missing course is reported as got "".
    if (Count(params, "course") != 1 || (c != "1" && c != "2" && c != "3")) {
        problem = StudioError(400, "course: expected 1, 2 or 3 (beginner, standard, expert), got \"" + c + "\"");
        return false;
    }
    if (Count(params, "variant") != 1 || (v != "A" && v != "B")) {
        problem = StudioError(400, "variant: expected A or B, got \"" + v + "\"");
        return false;
    }
    // The checks above leave one character in each string, so "3" becomes 3 by subtracting the
    // digit zero.
    course = c[0] - '0';
    variant = v[0];
    return true;
}

// A scratch folder of the server's own, new at every start.
fs::path NewWorkFolder(const std::string& token) {
    std::error_code failed;
    fs::path base = fs::temp_directory_path(failed);
    // If the system names no temporary folder, the current folder holds the scratch folder
    // instead.
    if (failed) base = fs::current_path();
    const fs::path work = base / ("kartemu-studio-" + token.substr(0, 12));
    fs::create_directories(work, failed);
    return work;
}

// Points to the server only while RunStudio is listening. It is atomic because the signal handler
// reads it while RunStudio sets and clears it.
std::atomic<httplib::Server*> running{nullptr};

void Interrupted(int) {
    // One load serves both the test and the call, so the pointer can't turn null between them.
    // Stopping the server makes listen_after_bind return, and RunStudio then cleans up.
    if (httplib::Server* server = running.load()) server->stop();
}

// Normalised by text alone, without touching the disk: "a/../b" becomes "b" whether or not "a"
// exists, and symbolic links are not followed.
fs::path Folder(const std::string& text) { return PathFromUtf8(text).lexically_normal(); }

}  // namespace

// Works in a fixed order: parse the options, settle and check the folders, make the token and
// scratch folder, register the handlers, bind the port, print the address, then block until a
// signal stops the server.
int RunStudio(const std::vector<std::string>& arguments) {
    CLI::App app{"kartemu studio: the course studio, a page in your browser that shows every course as the mod "
                 "draws it and places its objects (docs/studio.md)",
                 "kartemu studio"};
    SetUpCommandLine(app, "0 stopped; 2 bad command line, or the port cannot be had.");
    std::string mod, content, page;
    int port = 0;
    app.add_option("--mod", mod, "the mod folder; default: the staged mod folder of this build")->type_name("DIR");
    app.add_option("--content", content,
                   "the content sources (object_sets/*.json); default: content beside bin/, else the source tree's")
        ->type_name("DIR");
    app.add_option("--port", port, "the port on 127.0.0.1; default 0: a free one")->check(CLI::Range(0, 65535));
    app.add_option("--page", page, "serve the page's files from DIR (default: share/studio beside bin/)")
        ->type_name("DIR");
    // Needs at least two arguments. The first is dropped and the second overwritten, so
    // {"kartemu", "studio", "--port", "8080"} becomes {"kartemu studio", "--port", "8080"}.
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    rest[0] = "kartemu studio";
    // A negative status means carry on; zero or more is the exit status to return at once.
    if (const int status = ParseCommandLine(app, rest); status >= 0) return status;

    const fs::path programs = PathFromUtf8(ExecutableFolder());
    StudioFolders folders;
    folders.mod = mod.empty() ? (programs / ".." / "mod").lexically_normal() : Folder(mod);
    std::error_code failed;
    if (content.empty()) {
        folders.content = (programs / ".." / "content").lexically_normal();
        // The test is for object_sets, not just content, so a content folder without it also falls
        // back to the source tree. Passing an error code keeps a missing folder from throwing.
        if (!fs::is_directory(folders.content / "object_sets", failed)) {
            folders.content = PathFromUtf8(KARTMOD_SOURCE_CONTENT);
        }
    } else {
        folders.content = Folder(content);
    }
    folders.page = page.empty() ? (programs / ".." / "share" / "studio").lexically_normal() : Folder(page);
#ifdef _WIN32
    // The library follows --mod, while the two programs are taken from beside the running one
    // whatever the options say.
    folders.library = folders.mod / "kartmod.dll";
    folders.kartemu = programs / "kartemu.exe";
    folders.hvnmdl = programs / "hvnmdl.exe";
#else
    folders.library = folders.mod / "kartmod.so";
    folders.kartemu = programs / "kartemu";
    folders.hvnmdl = programs / "hvnmdl";
#endif
    // Checks run in this order and the first problem ends the run. Defaults are checked as well,
    // so a message can name an option the user never gave; that option is the way to correct it.
    for (const auto& [given, folder, what] :
         {std::tuple{"--mod", folders.mod, "the mod folder"}, std::tuple{"--content", folders.content, "the content folder"},
          std::tuple{"--page", folders.page, "the studio page's folder"}}) {
        if (const std::string problem = CheckInputFolder(Utf8FromPath(folder), what); !problem.empty()) {
            return ReportInputProblem(app, std::string(given) + ": " + problem);
        }
    }
    if (const std::string problem = CheckInputFile(Utf8FromPath(folders.library), "the mod library"); !problem.empty()) {
        return ReportInputProblem(app, "--mod: " + problem);
    }

    // Made before the scratch folder, whose name contains the token's first 12 digits.
    const std::string token = NewToken();
    folders.work = NewWorkFolder(token);
    // Declared before the server and so destroyed after it, since the handlers hold it by
    // reference. httplib runs handlers on a pool of threads, so calls into it can overlap.
    Studio studio(folders);
    httplib::Server server;
    server.set_payload_max_length(kMostBodyBytes);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);

    // Runs before any route is matched, so unknown paths need the token too. It may come in the
    // X-Studio-Token header, the token parameter or the path. The headers are set first so that a
    // refusal carries them as well.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        const std::string prefix = "/s/" + token;
        // After the prefix the address must end or go on with "/" or "?"; otherwise the token
        // followed by further characters would pass as the token.
        const bool inPath = req.target.size() >= prefix.size() && SameToken(req.target.substr(0, prefix.size()), prefix) &&
                            (req.target.size() == prefix.size() || req.target[prefix.size()] == '/' ||
                             req.target[prefix.size()] == '?');
        if (SameToken(req.get_header_value("X-Studio-Token"), token) || SameToken(Value(QueryOf(req), "token"), token) ||
            inPath) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        Reply(res, StudioError(403, kRefused));
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib calls this for every status of 400 or above, including replies the handlers
        // built themselves; those keep their own message.
        if (!res.body.empty()) return;
        const char* what = res.status == 404   ? "no such page or call of the studio"
                           : res.status == 413 ? "the request is larger than the studio takes (32 MiB)"
                           : res.status == 400 ? "the request is no HTTP request the studio reads"
                                               : "the studio could not answer";
        Reply(res, StudioError(res.status, what));
    });

    // The printed address carries the token as a parameter. The redirect moves it into the path,
    // so files the page names relatively are requested with it.
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/s/" + token + "/"); });
    server.Get(R"(/s/([^/]*)(/.*)?)", [&](const httplib::Request& req, httplib::Response& res) {
        // Still needed after the check before routing: a request let in by header or parameter can
        // name any other text in this place.
        if (req.matches[1] != token) return Reply(res, StudioError(404, "no such file of the studio's page"));
        // Removes "/s/" and the token, then the query: "/s/TOKEN/app.js?x=1" leaves "/app.js". The
        // min keeps substr from throwing on a start past the end.
        std::string raw = req.target.substr(std::min(req.target.size(), token.size() + 3));
        raw = raw.substr(0, raw.find('?'));
        // Without the closing slash the browser would resolve relative names against "/s/" and
        // lose the token.
        if (raw.empty()) return res.set_redirect("/s/" + token + "/");
        fs::path file;
        std::string bytes;
        if (!ServedFile(folders.page, raw.substr(1), file) || !ReadWholeFile(file, bytes)) {
            return Reply(res, StudioError(404, "no such file of the studio's page"));
        }
        res.set_content(bytes, ContentType(file));
    });
    server.Get("/api/courses", [&](const httplib::Request&, httplib::Response& res) { Reply(res, studio.Courses()); });
    server.Get("/api/scene", [&](const httplib::Request& req, httplib::Response& res) {
        int course = 0;
        char variant = 0;
        StudioReply problem;
        Reply(res, CourseParameters(req, course, variant, problem) ? studio.Scene(course, variant) : problem);
    });
    // The pattern admits only 16 digits or lower-case letters, so no dot or slash reaches
    // GeometryFile. Other names match no route and get the 404 of the error handler.
    server.Get(R"(/api/geometry/([0-9a-z]{16})\.glb)", [&](const httplib::Request& req, httplib::Response& res) {
        const fs::path file = studio.GeometryFile(req.matches[1]);
        std::string bytes;
        if (file.empty() || !ReadWholeFile(file, bytes)) {
            return Reply(res, StudioError(404, "no geometry of that key; ask for the scene or the models again"));
        }
        res.set_content(bytes, "model/gltf-binary");
    });
    server.Get("/api/objects", [&](const httplib::Request& req, httplib::Response& res) {
        int course = 0;
        char variant = 0;
        StudioReply problem;
        Reply(res, CourseParameters(req, course, variant, problem) ? studio.Objects(course, variant) : problem);
    });
    server.Put("/api/objects", [&](const httplib::Request& req, httplib::Response& res) {
        int course = 0;
        char variant = 0;
        StudioReply problem;
        // The body is passed on as received; only course and variant have been checked at this
        // point.
        Reply(res, CourseParameters(req, course, variant, problem) ? studio.SaveObjects(course, variant, req.body)
                                                                   : problem);
    });
    server.Get("/api/models", [&](const httplib::Request&, httplib::Response& res) { Reply(res, studio.Models()); });
    server.Post(R"(/api/models/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const httplib::Params params = QueryOf(req);
        for (const auto& [name, value] : params) {
            if (name != "name" && name != "token") {
                return Reply(res, StudioError(400, "unknown parameter \"" + name + "\"; expected name"));
            }
        }
        if (Count(params, "name") != 1) return Reply(res, StudioError(400, "name: expected the uploaded file's name once"));
        Reply(res, studio.Upload(req.matches[1], Value(params, "name"), req.body));
    });

    // Only this machine: the loopback address, never every interface.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    // Binding is separate from listening so that a port chosen by the system is known, and a
    // failure reported, before the address is printed.
    if (bound < 0) {
        ReportError(app, "--port: 127.0.0.1:" + std::to_string(port) + " cannot be had (another program has it?)");
        return kExitUsage;
    }
    std::printf("Studio: http://127.0.0.1:%d/?token=%s\n", bound, token.c_str());
    // Output to a pipe is buffered, and the call that serves requests blocks, so a program waiting
    // for the address would not see it without this.
    std::fflush(stdout);
    // Set before the signal handlers are installed, so that a signal arriving right after finds
    // the server.
    running = &server;
    std::signal(SIGINT, Interrupted);
    std::signal(SIGTERM, Interrupted);
    server.listen_after_bind();
    // The server is a local object; a signal arriving after this finds null and does nothing.
    running = nullptr;
    fs::remove_all(folders.work, failed);
    return 0;
}
