// Which files beside a movie (and in the configuration's subtitle folder)
// are its subtitles, best first.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/subtitles/sub_test_support.h"
#include "tests/support/media.h"

namespace {

// Each test gets a fresh temporary tree, with a movies folder beside a conf/sub folder, and runs
// with the subtitle settings reset both before and after it.
class Filenames : public ::testing::Test {
 protected:
  // movies and conf end in a slash, so file names are appended to them directly.
  std::string root, movies, conf;
  void SetUp() override {
    reset_sub_settings();
    root = test_temp_dir("sub-names");
    movies = root + "/movies/";
    conf = root + "/conf/sub/";
    // mkdir makes only one level at a time, so root/conf has to exist before conf/sub; the return
    // values are not checked.
    mkdir(movies.c_str(), 0755);
    mkdir((root + "/conf").c_str(), 0755);
    mkdir(conf.c_str(), 0755);
  }
  void TearDown() override { reset_sub_settings(); }
  // Each file gets a one-line MicroDVD entry, so every touched file has readable subtitle content.
  static void touch(const std::string& path) { std::ofstream(path) << "{1}{2}x\n"; }
  // The result, without the common folder in front.
  std::vector<std::string> found(const std::string& extra, const std::string& movie) {
    // The result is a null-terminated array of malloc'd strings: each string and then the array
    // are freed here. The n && *n test also lets a null result count as empty.
    char** names = sub_filenames(extra.c_str(), movie.c_str());
    std::vector<std::string> out;
    for (char** n = names; n && *n; ++n) {
      std::string s = *n;
      // Strips root and the slash after it, so "<root>/movies/a.srt" becomes "movies/a.srt". A
      // path that does not begin with root, such as "./a.srt", is kept whole.
      out.push_back(s.compare(0, root.size(), root) == 0 ? s.substr(root.size() + 1) : s);
      free(*n);
    }
    free(names);
    return out;
  }
};

TEST_F(Filenames, OrderOfTheCandidates) {
  // The movie's name appears here with other cases and separators, with " en" added, as .idx, and
  // with no extension; other.srt matches nothing. The expected lists below leave out the .idx and
  // the name without an extension.
  for (const char* name : {"The.Movie-2004.avi", "the movie 2004.srt", "The Movie 2004.smi", "the.movie.2004.utf",
                           "the movie 2004 en.srt", "the movie 2004.idx", "other.srt", "THE-MOVIE-2004.TXT",
                           "the movie 2004"})
    touch(movies + name);
  // The folder has a subtitle's name, and no expected list contains it.
  mkdir((movies + "the_movie_2004.ass").c_str(), 0755);  // a folder is no file
  // The configuration folder holds a second other.srt and a second "the movie 2004 en.srt".
  // Fuzziness 2 adds only the other.srt beside the movie, and the "en" file from conf is listed
  // before the one in movies.
  for (const char* name : {"THE MOVIE 2004.ssa", "other.srt", "the movie 2004 en.srt"}) touch(conf + name);
  const std::string movie = movies + "The.Movie-2004.avi";

  // Static char arrays, because dvdsub_lang and sub_cp are non-const char pointers. They must
  // outlive the cases.
  static char en[] = "EN", latin1[] = "ISO-8859-1";
  struct {
    const char* what;
    int fuzziness;
    char* lang;
    char* cp;
    std::vector<std::string> expected;
  } cases[] = {
      {"same name only",
       0, nullptr, nullptr,
       {"movies/the.movie.2004.utf", "conf/sub/THE MOVIE 2004.ssa", "movies/THE-MOVIE-2004.TXT",
        "movies/The Movie 2004.smi", "movies/the movie 2004.srt"}},
      {"names that begin with the movie's",
       1, nullptr, nullptr,
       {"movies/the.movie.2004.utf", "conf/sub/THE MOVIE 2004.ssa", "movies/THE-MOVIE-2004.TXT",
        "movies/The Movie 2004.smi", "movies/the movie 2004.srt", "conf/sub/the movie 2004 en.srt",
        "movies/the movie 2004 en.srt"}},
      {"with a language",
       1, en, nullptr,
       {"conf/sub/the movie 2004 en.srt", "movies/the movie 2004 en.srt", "movies/the.movie.2004.utf",
        "conf/sub/THE MOVIE 2004.ssa", "movies/THE-MOVIE-2004.TXT", "movies/The Movie 2004.smi",
        "movies/the movie 2004.srt"}},
      {"any subtitle beside the movie",
       2, nullptr, nullptr,
       {"movies/the.movie.2004.utf", "conf/sub/THE MOVIE 2004.ssa", "movies/THE-MOVIE-2004.TXT",
        "movies/The Movie 2004.smi", "movies/the movie 2004.srt", "conf/sub/the movie 2004 en.srt",
        "movies/the movie 2004 en.srt", "movies/other.srt"}},
      {"recoding leaves out the UTF-8 names",
       0, nullptr, latin1,
       {"conf/sub/THE MOVIE 2004.ssa", "movies/THE-MOVIE-2004.TXT", "movies/The Movie 2004.smi",
        "movies/the movie 2004.srt"}},
  };
  // The three globals carry over from one case to the next, so each case sets all of them. With
  // "EN", the names that carry the language move ahead of the rest.
  for (const auto& c : cases) {
    sub_match_fuzziness = c.fuzziness;
    dvdsub_lang = c.lang;
    sub_cp = c.cp;
    EXPECT_EQ(found(conf, movie), c.expected) << c.what;
  }
  // With the settings reset, naming the folder without its trailing slash still finds the same
  // five names as the first case.
  reset_sub_settings();
  // The configuration folder named without its slash, or not at all.
  EXPECT_EQ(found(root + "/conf/sub", movie).size(), 5u);
  // With no extra folder, only the files beside the movie are candidates, so conf's .ssa drops
  // out.
  EXPECT_EQ(found("", movie),
            (std::vector<std::string>{"movies/the.movie.2004.utf", "movies/THE-MOVIE-2004.TXT",
                                      "movies/The Movie 2004.smi", "movies/the movie 2004.srt"}));
  // A movie named without a folder is looked for in the current one.
  char cwd[4096];
  // The working directory is restored before any expectation can stop the test. The names come
  // back as "./…", which found() keeps whole because they do not start with root.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(movies.c_str()), 0);
  const std::vector<std::string> here = found("", "The.Movie-2004.avi");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(here, (std::vector<std::string>{"./the.movie.2004.utf", "./THE-MOVIE-2004.TXT", "./The Movie 2004.smi",
                                            "./the movie 2004.srt"}));
}

// Names in Korean are words too: another Korean name is another film.
TEST_F(Filenames, NamesInOtherScripts) {
  // Each of the two movies must pick up only the .smi whose stem matches its own byte for byte. A
  // .smi with any other stem is no candidate.
  for (const char* name : {"\xEC\x98\x81\xED\x99\x94.avi", "\xEC\x98\x81\xED\x99\x94.smi", "\xEB\x8B\xA4\xEB\xA5\xB8.smi",
                           "\xBF\xB5\xC8\xAD.smi", "\xBF\xB5\xC8\xAD.avi"})
    touch(movies + name);
  EXPECT_EQ(found("", movies + "\xEC\x98\x81\xED\x99\x94.avi"),
            std::vector<std::string>{"movies/\xEC\x98\x81\xED\x99\x94.smi"});
  EXPECT_EQ(found("", movies + "\xBF\xB5\xC8\xAD.avi"), std::vector<std::string>{"movies/\xBF\xB5\xC8\xAD.smi"});
}

TEST_F(Filenames, AtMostAHundredAndTwentyEight) {
  // 15 separators give 225 pairs, more than the cap.
  const char* seps[] = {" ", ".", "_", "-", "  ", "..", "__", "--", " .", "._", "_-", "- ", "+", ",", "="};
  int made = 0;
  for (const char* a : seps)
    for (const char* b : seps) {
      // break leaves only the inner loop, but made stays at 150, so every later inner loop breaks
      // at once: exactly 150 files are made.
      if (made == 150) break;
      touch(movies + "movie" + a + "2004" + b + "x.srt");
      ++made;
    }
  // More than 128 files match "Movie 2004 X" once case and separators are ignored, and the list
  // stops at 128.
  EXPECT_EQ(found("", movies + "Movie 2004 X.avi").size(), 128u);
}

}  // namespace
