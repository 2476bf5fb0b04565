// The dashboard's files under /dashboard, served by the real server.
#include "dashboard/serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace store::testing {
namespace {

// Reads in binary mode so that the content can be compared with a reply byte for byte. A file that
// cannot be opened throws, as an empty string would make later comparisons misleading.
std::string fileOnDisk(const std::string& relative) {
  std::ifstream file(std::string(STORE_SOURCE_DIR) + "/dashboard/" + relative, std::ios::binary);
  if (!file) throw std::runtime_error("missing dashboard file " + relative);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The build names its script and style sheet after their content; the entry page names them.
std::string builtAsset(const std::string& extension) {
  // Goes through the asset links of the page and takes each name up to the closing quote. With a
  // link to /dashboard/assets/app-1.js and the extension ".js" the result is "assets/app-1.js",
  // relative to the dashboard folder, so it serves both as a path on disk and as the end of a URL.
  const std::string page = fileOnDisk("index.html");
  const std::string prefix = "/dashboard/assets/";
  for (std::size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at + 1)) {
    std::size_t end = page.find('"', at);
    std::string name = page.substr(at + prefix.size(), end - at - prefix.size());
    if (name.ends_with(extension)) return "assets/" + name;
  }
  throw std::runtime_error("the entry page names no " + extension + " asset");
}

// Both names are worked out while the program starts, before the first test. If the entry page or
// an asset link is missing, the exception ends the whole test program and not just one test.
const std::string kScript = builtAsset(".js");
const std::string kStyles = builtAsset(".css");

void expectNoCachingHeaders(const Response& response) {
  for (const char* name : {"Last-Modified", "ETag", "Cache-Control", "Expires"}) {
    // Presence is what counts: a header sent with an empty value would fail as well.
    EXPECT_EQ(response.headers.count(name), 0u) << name;
  }
}

// Each test gets a server of its own and a fresh copy of the entry page from disk, the reference
// for the replies that fall back to it.
class DashboardTest : public ::testing::Test {
 protected:
  TestServer server;
  const std::string entryPage = fileOnDisk("index.html");
};

TEST_F(DashboardTest, EveryFileOfTheFolderIsEmbeddedAndServedWithItsType) {
  struct Case {
    std::string file;
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"favicon.svg", "image/svg+xml"},
      {kScript, "text/javascript; charset=utf-8"},
      {kStyles, "text/css; charset=utf-8"},
  };
  std::size_t onDisk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::string(STORE_SOURCE_DIR) + "/dashboard")) {
    if (entry.is_regular_file()) ++onDisk;
  }
  // The table is compared with the folder by number, so a new file fails here until its content
  // type is listed above.
  EXPECT_EQ(onDisk, cases.size()) << "a file was added to dashboard/: list it here";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Response response = server.get("/dashboard/" + c.file);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, fileOnDisk(c.file));
    EXPECT_EQ(response.header("Content-Type"), c.contentType);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
    expectNoCachingHeaders(response);
  }
}

// The script and style names were taken from this same page, so finding them again proves little;
// what is checked is that they stand in the right attributes, after the /dashboard/ prefix.
TEST_F(DashboardTest, EntryPageReferencesTheServedFiles) {
  for (const std::string& reference :
       {std::string("<title>Store back office</title>"), std::string(R"(id="root")"),
        std::string("/dashboard/favicon.svg"), R"(type="module" crossorigin src="/dashboard/)" + kScript,
        R"(rel="stylesheet" crossorigin href="/dashboard/)" + kStyles}) {
    EXPECT_NE(entryPage.find(reference), std::string::npos) << reference;
  }
}

TEST_F(DashboardTest, RootRedirectsToTheDashboard) {
  Response response = server.get("/");
  // The test client does not follow redirects, so the status and target can be checked directly.
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.header("Location"), "/dashboard/");
}

TEST_F(DashboardTest, EntryPageForTheApplicationsOwnPaths) {
  // Whatever is not the exact path of a file gets the entry page with status 200, even a missing
  // script. Dots and double slashes are not resolved: /dashboard/./favicon.svg gives the page, not
  // the icon. The prefix needs no slash after it, which is why /dashboardx belongs here as well.
  const std::vector<std::string> paths = {
      "/dashboard",
      "/dashboard/",
      "/dashboard/index.html",
      "/dashboard/?next=/members",
      "/dashboard/members/42",
      "/dashboard/members/42/",
      "/dashboard/assets/",
      "/dashboard/assets/missing.js",
      "/dashboard/favicon.svg/",
      "/dashboard/../secret",
      "/dashboard/./favicon.svg",
      "/dashboard//favicon.svg",
      "/dashboard/assets/../index.html",
      "/dashboard/%2e%2e/CMakeLists.txt",
      "/dashboardx",
      "/dashboard-admin/users",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Response response = server.get(path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, entryPage);
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    // No path is redirected to a tidier form, not even /dashboard to /dashboard/.
    EXPECT_EQ(response.header("Location"), "");
    expectNoCachingHeaders(response);
  }
}

// A folder named without its slash is the exception to the fallback: it redirects first. The slash
// form then gives the entry page and no listing of the folder.
TEST_F(DashboardTest, FolderRedirectsToItsSlashFormThenTheEntryPage) {
  Response folder = server.get("/dashboard/assets");
  EXPECT_EQ(folder.status, 301);
  EXPECT_EQ(folder.header("Location"), "/dashboard/assets/");
  Response followed = server.get(folder.header("Location"));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, entryPage);
}

// Files and the fallback page answer these methods as they answer GET, and the body sent along has
// no effect.
TEST_F(DashboardTest, MethodPlaysNoPartForFiles) {
  const std::string icon = fileOnDisk("favicon.svg");
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    Response response = server.request(method, "/dashboard/favicon.svg", "{}");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, icon);
    EXPECT_EQ(response.header("Content-Type"), "image/svg+xml");
  }
  Response page = server.request("POST", "/dashboard/members/42", "{}");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, entryPage);
}

TEST_F(DashboardTest, HeadGivesTheHeadersWithoutBody) {
  const std::string script = fileOnDisk(kScript);
  Response response = server.request("HEAD", "/dashboard/" + kScript, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.header("Content-Type"), "text/javascript; charset=utf-8");
  // The length is that of the file a GET would send, although no body follows.
  EXPECT_EQ(response.header("Content-Length"), std::to_string(script.size()));
  expectNoCachingHeaders(response);
}

TEST_F(DashboardTest, ByteRangesOfFilesAreHonoured) {
  const std::string script = fileOnDisk(kScript);
  const std::string total = std::to_string(script.size());
  struct Case {
    std::string range;
    std::size_t from;
    std::size_t length;
  };
  // Both ends of a range are inclusive, so 0-9 is 10 bytes. An open end runs to the end of the
  // file, a lone negative number counts from the end, and an end past the file is cut back to its
  // last byte. The script has to be longer than 100 bytes for the second case to hold.
  const std::vector<Case> cases = {
      {"bytes=0-9", 0, 10},
      {"bytes=100-", 100, script.size() - 100},
      {"bytes=-16", script.size() - 16, 16},
      {"bytes=10-" + std::to_string(script.size() + 500), 10, script.size() - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Response response =
        server.request("GET", "/dashboard/" + kScript, "", {{"Range", c.range}});
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, script.substr(c.from, c.length));
    // The last position is from + length - 1: for the first case 0 + 10 - 1 = 9, giving "bytes
    // 0-9/" and the total.
    EXPECT_EQ(response.header("Content-Range"), "bytes " + std::to_string(c.from) + "-" +
                                                    std::to_string(c.from + c.length - 1) + "/" +
                                                    total);
    EXPECT_EQ(response.header("Content-Type"), "text/javascript; charset=utf-8");
  }
  // The last byte has position total - 1, so a range starting at total lies wholly outside. The
  // reply then gives the total alone, with '*' in place of a range.
  Response unsatisfiable = server.request("GET", "/dashboard/" + kScript, "",
                                          {{"Range", "bytes=" + total + "-"}});
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.header("Content-Range"), "bytes */" + total);
  EXPECT_EQ(unsatisfiable.body, "");
  // Several ranges at once: the whole file.
  Response several = server.request("GET", "/dashboard/" + kScript, "",
                                    {{"Range", "bytes=0-1,10-20"}});
  EXPECT_EQ(several.status, 200);
  EXPECT_EQ(several.body, script);
  // The entry page given for a client route is not a file: it comes whole.
  Response page = server.request("GET", "/dashboard/members/42", "", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, entryPage);
}

TEST_F(DashboardTest, TextFilesGoGzippedOnceToClientsThatTakeGzip) {
  struct Case {
    std::string file;
    std::string acceptEncoding;
    bool gzipped;
  };
  // gzip is taken wherever the client lists it, even when br has the higher weight; "identity"
  // alone gets the plain file.
  const std::vector<Case> cases = {
      {kScript, "gzip, deflate, br, zstd", true},
      {kScript, "br;q=1.0, gzip;q=0.8", true},
      {kStyles, "gzip", true},
      {"favicon.svg", "deflate, gzip", true},
      {kScript, "identity", false},
  };
  // The second round repeats the requests against the same server, so a reply that changes once a
  // file has been served before would be noticed.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file + " / " + c.acceptEncoding);
      const std::string onDisk = fileOnDisk(c.file);
      Response response =
          server.request("GET", "/dashboard/" + c.file, "", {{"Accept-Encoding", c.acceptEncoding}});
      EXPECT_EQ(response.status, 200);
      // The client inflates the body: it must be the file itself, encoded exactly once.
      EXPECT_EQ(response.body, onDisk);
      EXPECT_EQ(response.header("Content-Encoding"), c.gzipped ? "gzip" : "");
      // Sent with the plain form too, so that a cache between server and client keeps the two
      // forms apart.
      EXPECT_EQ(response.header("Vary"), "Accept-Encoding");
      if (c.gzipped) {
        // The body seen here is already inflated, so only the length header shows that fewer bytes
        // were sent.
        EXPECT_LT(std::stoul(response.header("Content-Length")), onDisk.size());
      }
      expectNoCachingHeaders(response);
    }
  }
  // A range is of the file itself.
  Response ranged = server.request("GET", "/dashboard/" + kScript, "",
                                   {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}});
  // A range request gets plain bytes even though the client takes gzip; positions within
  // compressed data would not match those of the file.
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, fileOnDisk(kScript).substr(0, 10));
}

TEST_F(DashboardTest, PathsOutsideTheDashboardAreNotFound) {
  // The dashboard's files are not reachable without their prefix, and /dashboar is one letter
  // short of it.
  for (const char* path :
       {"/api/v1/no-such-route", "/index.html", "/favicon.svg", "/assets/x.js", "/dashboar"}) {
    SCOPED_TRACE(path);
    Response response = server.get(path);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"Not found"})");
    // An error reply carries the cross-origin header too, so that a page from another origin can
    // read the error.
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
  }
}

}  // namespace
}  // namespace store::testing
