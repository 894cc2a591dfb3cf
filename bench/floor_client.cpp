// The least a run of this design can cost: a libcurl client that fetches and reads the same
// pages as album-dl, in the same order, over one session, and for each picture only tests its
// path (lstat), receives the body whole into one reused buffer, writes it into an unnamed
// file, syncs it and links it at its name. libcurl undoes a coded body. Nothing is bounded,
// checked or shown: it is a yardstick for the benchmark's albums, not a downloader.
//
//   floor_client < uid_file     (in the folder the tree goes to; the environment as album-dl's:
//                                ALBUM_DL_PROFILE_BASE, ALBUM_DL_API_BASE, SSL_CERT_FILE)
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view end_text = R"({"code":0,"message":"0","ttl":1,"data":{"items":null}})";
constexpr std::string_view keywords_open = R"(<meta name="keywords" content=")";
constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";
constexpr std::string_view banned = "<>/\\?*:|\n";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "floor_client: %s\n", why.c_str());
  std::exit(1);
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

class client {
 public:
  client() : handle_(curl_easy_init()) {
    if (handle_ == nullptr) die("curl_easy_init failed");
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, std::string(user_agent).c_str());
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
    if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(handle_, CURLOPT_CAINFO, ca);
  }
  ~client() { curl_easy_cleanup(handle_); }

  // The body of URL, in the one buffer every request reuses.
  const std::string& get(const std::string& url) {
    body_.clear();
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    const CURLcode code = curl_easy_perform(handle_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
      die(url + ": " + curl_easy_strerror(code) + ", status " + std::to_string(status));
    }
    return body_;
  }

 private:
  CURL* handle_;
  std::string body_;
};

std::string owner_of(std::string_view page) {
  const std::size_t open = page.find(keywords_open);
  if (open == std::string_view::npos) die("no owner on the profile page");
  const std::string_view keywords = page.substr(open + keywords_open.size());
  return std::string(keywords.substr(0, keywords.find_first_of(",\"")));
}

std::string cleaned(std::string_view description) {
  std::string name;
  for (const char c : description) {
    if (banned.find(c) == std::string_view::npos) name += c;
  }
  return name;
}

void store(const std::string& path, const std::string& folder, const std::string& body) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) die(folder + ": no unnamed file");
  for (std::size_t done = 0; done < body.size();) {
    const ssize_t wrote = ::write(fd, body.data() + done, body.size() - done);
    if (wrote <= 0) die(path + ": write failed");
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0) die(path + ": fsync failed");
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    die(path + ": link failed");
  }
  ::close(fd);
}

}  // namespace

int main() {
  const char* profile_base = std::getenv("ALBUM_DL_PROFILE_BASE");
  const char* api_base = std::getenv("ALBUM_DL_API_BASE");
  if (profile_base == nullptr || api_base == nullptr) die("the service's bases are not set");
  std::string uid;
  std::getline(std::cin, uid);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    client session;
    const std::string owner = owner_of(session.get(std::string(profile_base) + "/" + uid));
    ::mkdir(owner.c_str(), 0755);
    for (int page = 0; page < 100; ++page) {
      const std::string url = std::string(api_base) + "/x/dynamic/feed/draw/doc_list?uid=" + uid +
                              "&page_num=" + std::to_string(page) +
                              "&page_size=50&biz=all&jsonp=jsonp";
      const std::string& text = session.get(url);
      if (text == end_text) break;
      const nlohmann::json listing = nlohmann::json::parse(text);
      for (const nlohmann::json& item : listing["data"]["items"]) {
        const std::string folder = owner + "/" + cleaned(item["description"].get<std::string>());
        ::mkdir(folder.c_str(), 0755);
        for (const nlohmann::json& picture : item["pictures"]) {
          const std::string address = picture["img_src"].get<std::string>();
          const std::string path = folder + "/" + address.substr(address.rfind('/') + 1);
          struct stat status;
          if (::lstat(path.c_str(), &status) == 0) continue;
          store(path, folder, session.get(address));
        }
      }
    }
  }
  curl_global_cleanup();
  return 0;
}
