// The folder listing over real folders: every filter mode on one folder of
// every kind of entry, the order of folders and files, hidden, special and
// linked entries, and folders that cannot be listed or hold names that are
// odd, long or many.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/DirList.h"
#include "tests/support/media.h"

namespace {

// Console paths ("/mnt/...") resolve inside this root.
std::string console_root;

class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    console_root = test_temp_dir("browser-listing-root");
    setenv("KESK_ROOT", console_root.c_str(), 1);
  }
};
::testing::Environment* const root_environment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Under `dir`: "name/" a folder, "name -> target" a symbolic link, anything
// else an empty file.
void make_tree(const std::string& dir, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    const size_t arrow = item.find(" -> ");
    if (arrow != std::string::npos) {
      ASSERT_EQ(symlink(item.substr(arrow + 4).c_str(), (dir + "/" + item.substr(0, arrow)).c_str()), 0) << item;
    } else if (item.back() == '/') {
      ASSERT_EQ(mkdir((dir + "/" + item.substr(0, item.size() - 1)).c_str(), 0755), 0) << item;
    } else {
      const int fd = open((dir + "/" + item).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << item;
      close(fd);
    }
  }
}

std::string kind_name(int kind) {
  static const char* const names[] = {"folder", "mp3", "ogg", "avi", "bmp", "gif",
                                      "png",    "jpg", "txt", "other", "vok"};
  return kind >= 0 && kind <= KIND_VOK ? names[kind] : "?";
}

// "clips/ A.AVI=avi ...": folders with a slash, files with their kind.
std::string listed(const FolderListing& l) {
  std::string out;
  for (int i = 0; i < l.count; ++i) {
    out += out.empty() ? "" : " ";
    out += l.entries[i].name;
    out += l.entries[i].kind == KIND_FOLDER ? "/" : "=" + kind_name(l.entries[i].kind);
  }
  return out;
}

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(Listing, EachFilterModeOverOneFolderOfEveryKindOfEntry) {
  const std::string dir = test_temp_dir("listing-modes");
  make_tree(dir, {"b.avi", "A.AVI", "Movie.AVI", "movie.avi.txt", "avi", "notes.txt", "song.mp3", "tune.OGG",
                  "pic.PNG", "photo.jpg", "a.bmp", "x.gif", "voice.VOK", ".hidden.avi", "clips/", ".trash/",
                  "Zeta/", "latest -> clips", "old.avi -> clips"});
  // Byte order (the C locale): '.' before upper case before lower case.
  // Links are files, even to a folder, but only a regular file has a kind:
  // a link to a folder is no movie. "avi" is too short to have a kind.
  const std::string folders = ".trash/ Zeta/ clips/";
  const std::string files =
      ".hidden.avi=avi A.AVI=avi Movie.AVI=avi a.bmp=bmp avi=other b.avi=avi latest=other movie.avi.txt=txt "
      "notes.txt=txt old.avi=other photo.jpg=jpg pic.PNG=png song.mp3=mp3 tune.OGG=ogg voice.VOK=vok x.gif=gif";
  const struct {
    int mode;
    std::string expected;
  } cases[] = {
      {0, files},
      {1, folders},
      {2, folders + " " + files},
      {3, folders + " song.mp3=mp3 tune.OGG=ogg"},
      {4, folders + " .hidden.avi=avi A.AVI=avi Movie.AVI=avi b.avi=avi"},
      {5, folders + " a.bmp=bmp photo.jpg=jpg pic.PNG=png x.gif=gif"},
      {6, folders + " movie.avi.txt=txt notes.txt=txt"},
      {7, folders + " voice.VOK=vok"},
      {8, ""},
      {-1, ""},
  };
  const std::string before = cwd();
  for (const auto& c : cases) {
    FolderListing l = {};
    const int n = GetDirInfo(&l, dir.c_str(), c.mode);
    EXPECT_EQ(listed(l), c.expected) << "mode " << c.mode;
    EXPECT_EQ(n, l.count) << "mode " << c.mode;
    ASSERT_NE(l.path, nullptr);
    EXPECT_STREQ(l.path, dir.c_str()) << "mode " << c.mode;
    EXPECT_EQ(cwd(), before) << "mode " << c.mode;
    DeleteDirInfo(&l);
  }
}

TEST(Listing, KindsComeFromTheLastFourCharactersInAnyCase) {
  const struct {
    const char* name;
    int kind;
  } cases[] = {
      {"a.mp3", KIND_MP3},   {"A.MP3", KIND_MP3},     {"x.Ogg", KIND_OGG},       {"film.aVi", KIND_AVI},
      {"b.bmp", KIND_BMP},   {"g.GIF", KIND_GIF},     {"p.png", KIND_PNG},       {"j.JPG", KIND_JPG},
      {"t.txt", KIND_TXT},   {"v.vok", KIND_VOK},     {"film.avi.txt", KIND_TXT}, {"avi", KIND_OTHER},
      {".avi", KIND_AVI},    {"film.avi ", KIND_OTHER}, {"film.jpeg", KIND_OTHER}, {"", KIND_OTHER},
      {"x.mp4", KIND_OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileKind(c.name), c.kind) << "'" << c.name << "'";
}

TEST(Listing, EmptyFoldersAndFoldersOfOnlyOtherFilesListNothing) {
  const std::string empty = test_temp_dir("listing-empty"), others = test_temp_dir("listing-others");
  make_tree(others, {"notes.txt", "avi", "clip.avi.bak", "link -> nowhere"});
  for (const std::string& dir : {empty, others}) {
    FolderListing l = {};
    EXPECT_EQ(GetDirInfo(&l, dir.c_str(), 4), 0) << dir;
    EXPECT_EQ(l.entries, nullptr);
    EXPECT_STREQ(l.path, dir.c_str());
    DeleteDirInfo(&l);
  }
}

TEST(Listing, FoldersThatCannotBeListedGiveAnEmptyListingWithThePathKept) {
  const std::string dir = test_temp_dir("listing-bad-paths");
  make_tree(dir, {"file.avi", "sub/"});
  const std::string too_long = dir + "/" + std::string(PATH_MAX + 10, 'x');
  std::string deep = dir;
  while (deep.size() < PATH_MAX + 100) deep += "/sub";
  const std::string paths[] = {dir + "/missing", dir + "/file.avi", dir + "/file.avi/inside", too_long, deep, ""};
  const std::string before = cwd();
  for (const std::string& path : paths) {
    FolderListing l = {};
    EXPECT_EQ(GetDirInfo(&l, path.c_str(), 4), 0) << path.substr(0, 80);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.entries, nullptr);
    EXPECT_STREQ(l.path, path.c_str());
    EXPECT_EQ(cwd(), before);
    DeleteDirInfo(&l);
  }
}

// Run as a user that may not read the folder; as root the kernel lets
// every folder be read, so a child process gives root up first. The
// folders are made under /tmp, which every user may pass through: the
// build's folder may lie in one closed to others (a clone in a private
// home, or in a folder of mktemp's).
TEST(Listing, AnUnreadableFolderListsEmptyAndAReadableOneBesideItDoesNot) {
  char made[] = "/tmp/kesk-listing-unreadable-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string dir = made;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  make_tree(dir, {"locked/", "open/", "open/a.avi", "locked/b.avi"});
  ASSERT_EQ(chmod((dir + "/locked").c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    FolderListing locked = {}, open = {};
    const int n_locked = GetDirInfo(&locked, (dir + "/locked").c_str(), 4);
    const int n_open = GetDirInfo(&open, (dir + "/open").c_str(), 4);
    _exit(n_locked == 0 && !locked.entries && n_open == 1 ? 0 : 20 + n_locked * 4 + n_open);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod((dir + "/locked").c_str(), 0755);
  test_run("rm -rf '" + dir + "'");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not give up root";
}

TEST(Listing, NamesAreKeptByteForByteWhateverTheyHold) {
  const std::string dir = test_temp_dir("listing-names");
  const std::string long_name = std::string(251, 'n') + ".avi";  // the longest a name may be
  const std::vector<std::string> names = {
      "bad\xff\xfe.avi",           // not UTF-8
      "cut\xe2\x82.avi",           // a character cut short
      "\xeb\xb9\x84\xeb\x94\x94\xec\x98\xa4.avi",  // Hangul
      "line\nbreak.avi",           // a line break
      "-dash.avi",                 // reads like an option
      " space .avi",
      long_name,
      "tab\tfolder/",
  };
  make_tree(dir, names);
  FolderListing l = {};
  ASSERT_EQ(GetDirInfo(&l, dir.c_str(), 4), int(names.size()));
  EXPECT_STREQ(l.entries[0].name, "tab\tfolder");
  EXPECT_EQ(l.entries[0].kind, KIND_FOLDER);
  std::vector<std::string> files;
  for (const std::string& n : names)
    if (n.back() != '/') files.push_back(n);
  std::sort(files.begin(), files.end());  // byte order
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(std::string(l.entries[i + 1].name), files[i]);
    EXPECT_EQ(l.entries[i + 1].kind, KIND_AVI);
  }
  DeleteDirInfo(&l);
}

TEST(Listing, ThousandsOfEntriesComeFoldersFirstEachGroupInOrder) {
  const std::string dir = test_temp_dir("listing-many");
  std::vector<std::string> items, folders, files;
  for (int i = 0; i < 4000; ++i) {
    // Numbers that do not sort as they were made.
    const std::string name = std::to_string((i * 7919) % 4000);
    if (i % 8 == 0) {
      items.push_back("f" + name + "/");
      folders.push_back("f" + name);
    } else {
      items.push_back(name + (i % 2 ? ".avi" : ".AVI"));
      files.push_back(items.back());
    }
    if (i % 10 == 0) items.push_back(name + ".txt");
  }
  make_tree(dir, items);
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  FolderListing l = {};
  ASSERT_EQ(GetDirInfo(&l, dir.c_str(), 4), int(folders.size() + files.size()));
  for (size_t i = 0; i < folders.size(); ++i) ASSERT_EQ(l.entries[i].name, folders[i]) << i;
  for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(l.entries[folders.size() + i].name, files[i]) << i;
  DeleteDirInfo(&l);
}

// Links are never entered as folders, so loops list as files; but a link
// that leads nowhere, or round in a circle, is no movie.
TEST(Listing, LinksAreNeverFollowedSoLoopsListAsFiles) {
  const std::string dir = test_temp_dir("listing-links");
  make_tree(dir, {"real/", "self.avi -> self.avi", "a.avi -> b.avi", "b.avi -> a.avi", "up -> ..",
                  "real/back -> ..", "gone.avi -> nowhere", "film.avi", "via.avi -> film.avi"});
  FolderListing l = {};
  GetDirInfo(&l, dir.c_str(), 4);
  EXPECT_EQ(listed(l), "real/ film.avi=avi via.avi=avi");
  DeleteDirInfo(&l);
  GetDirInfo(&l, dir.c_str(), 2);
  EXPECT_EQ(listed(l),
            "real/ a.avi=other b.avi=other film.avi=avi gone.avi=other self.avi=other up=other via.avi=avi");
  DeleteDirInfo(&l);
  GetDirInfo(&l, (dir + "/real").c_str(), 2);
  EXPECT_EQ(listed(l), "back=other");
  DeleteDirInfo(&l);
}

TEST(Listing, ConsolePathsAreListedInsideTheConsoleRootAndKeptAsGiven) {
  make_tree(console_root, {"mnt/", "mnt/sd/", "mnt/sd/movies/", "mnt/sd/movies/a.avi", "mnt/sd/movies/extra/"});
  FolderListing l = {};
  EXPECT_EQ(GetDirInfo(&l, "/mnt/sd/movies", 4), 2);
  EXPECT_EQ(listed(l), "extra/ a.avi=avi");
  EXPECT_STREQ(l.path, "/mnt/sd/movies");
  DeleteDirInfo(&l);
  // A storage root that is not there.
  EXPECT_EQ(GetDirInfo(&l, "/mnt/ext", 4), 0);
  EXPECT_STREQ(l.path, "/mnt/ext");
  DeleteDirInfo(&l);
}

TEST(Listing, DeletingTwiceLeavesAnEmptyListing) {
  const std::string dir = test_temp_dir("listing-delete");
  make_tree(dir, {"a.avi", "b/"});
  FolderListing l = {};
  ASSERT_EQ(GetDirInfo(&l, dir.c_str(), 4), 2);
  DeleteDirInfo(&l);
  DeleteDirInfo(&l);
  EXPECT_EQ(l.path, nullptr);
  EXPECT_EQ(l.entries, nullptr);
  EXPECT_EQ(l.count, 0);
  // The roots' stand-in listing: a count without entries.
  FolderListing roots = {nullptr, nullptr, 3};
  DeleteDirInfo(&roots);
  EXPECT_EQ(roots.count, 0);
}

// Names of a movie that are no file: a FIFO, a socket, a device and links
// to them are never offered as movies (opening one would wait for good);
// a folder named like a movie is a folder, and a link to a real movie is a
// movie. Listed with every entry (mode 2) they are there, without a kind.
TEST(Listing, OnlyRegularFilesAreMovies) {
  const std::string dir = test_temp_dir("listing-special");
  make_tree(dir, {"film.avi", "y.avi/", "to-film.avi -> film.avi", "to-pipe.avi -> x.avi", "null.avi -> /dev/null",
                  "to-folder.avi -> y.avi"});
  ASSERT_EQ(mkfifo((dir + "/x.avi").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir + "/s.avi";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  FolderListing l = {};
  GetDirInfo(&l, dir.c_str(), 4);
  EXPECT_EQ(listed(l), "y.avi/ film.avi=avi to-film.avi=avi");
  DeleteDirInfo(&l);
  GetDirInfo(&l, dir.c_str(), 2);
  EXPECT_EQ(listed(l),
            "y.avi/ film.avi=avi null.avi=other s.avi=other to-film.avi=avi to-folder.avi=other to-pipe.avi=other "
            "x.avi=other");
  DeleteDirInfo(&l);

  // The same judged by the filters themselves, whether or not the scan
  // reports the entry's type.
  const std::string before = cwd();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const struct {
    const char* name;
    unsigned char type;
    bool movie;
  } cases[] = {
      {"film.avi", DT_REG, true},       {"x.avi", DT_FIFO, false},        {"s.avi", DT_SOCK, false},
      {"to-film.avi", DT_LNK, true},    {"to-pipe.avi", DT_LNK, false},   {"null.avi", DT_LNK, false},
      {"to-folder.avi", DT_LNK, false},
  };
  for (const auto& c : cases) {
    for (const unsigned char type : {c.type, (unsigned char)DT_UNKNOWN}) {
      struct dirent e = {};
      e.d_type = type;
      strncpy(e.d_name, c.name, sizeof e.d_name - 1);
      EXPECT_EQ(folder_avi_select(&e) != 0, c.movie) << c.name << " of type " << int(type);
      EXPECT_TRUE(folder_file_select(&e)) << c.name << " of type " << int(type);
    }
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
  close(sock);
}

// File systems that do not report entry types make the filters look at the
// entry itself, relative to the working directory outside a listing.
TEST(Listing, FiltersLookAtEntriesOfUnreportedTypeWithoutFollowingLinks) {
  const std::string dir = test_temp_dir("listing-unknown-type");
  make_tree(dir, {"folder/", "film.avi", "link.avi -> folder", "..dots/"});
  const std::string before = cwd();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  auto entry = [](const char* name) {
    struct dirent e = {};
    e.d_type = DT_UNKNOWN;
    strncpy(e.d_name, name, sizeof e.d_name - 1);
    return e;
  };
  const struct dirent folder = entry("folder"), film = entry("film.avi"), link = entry("link.avi"),
                      dot = entry("."), dotdot = entry(".."), dots = entry("..dots");
  EXPECT_TRUE(folder_avi_select(&folder));
  EXPECT_FALSE(file_select(&folder));
  EXPECT_TRUE(folder_avi_select(&film));
  EXPECT_TRUE(file_select(&film));
  EXPECT_FALSE(folder_select(&link));
  EXPECT_FALSE(folder_avi_select(&link)) << "a link to a folder is no movie";
  EXPECT_FALSE(folder_file_select(&dot));
  EXPECT_FALSE(folder_file_select(&dotdot));
  EXPECT_TRUE(folder_select(&dots));
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace
