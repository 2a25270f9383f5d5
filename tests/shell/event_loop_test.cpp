// The event loop as a state machine: scripts of user input, movie ends and
// idle passes on a hand-moved clock, judged by what the engine was asked and
// the state left behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/DirList.h"
#include "browser/filelistview.h"
#include "coproc/subdisp.h"
#include "engine/quellix.h"
#include "gfx/drawcontrol.h"
#include "platform/inistore.h"
#include "platform/seam.h"
#include "shell/gv.h"
#include "shell/resume.h"
#include "tests/shell/doubles.h"

namespace {

// Used both as the listing's key in doubles::folders and, through kesk_path, as the folder on the
// card.
const char kFolder[] = "/mnt/sd/movies";

// Trims spaces and drops blank parts, so "a; ;b" gives {"a", "b"} and a state of "" gives no
// fields at all.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) {
    size_t a = part.find_first_not_of(' '), b = part.find_last_not_of(' ');
    if (a != std::string::npos) parts.push_back(part.substr(a, b - a + 1));
  }
  return parts;
}

struct Loop : testing::Test {
  // Handed to every shell handler as its second event.
  SDL_Event user_event = {};

  // The dummy video driver lets SDL_SetVideoMode succeed with no display; KESK_INPUT is unset so a
  // value in the environment does not reach the code under test.
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("KESK_INPUT");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    g_pScreen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
    ASSERT_NE(g_pScreen, nullptr);
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  // Also called by hand before each table case, so it must restore every global that state()
  // reports or a case depends on.
  void SetUp() override {
    doubles::reset();
    // Empties SDL's queue so events left over from the previous case cannot be handled in this
    // one.
    for (SDL_Event e; SDL_PollEvent(&e);) {
    }
    vstate = STOP_STATUS;
    viewmode = VIEW_BROWSER;
    g_Command = NEXT_CMD;
    done = 0;
    bFileSelect = 0;
    g_bUseMenu = 1;
    free(ifile);
    ifile = nullptr;
    leftVol = 70;
    cpuclock = 0;
    bMenuStatus = 0;
    posCursor = 0;
    pause_flag = quit_event = break_signal_sent = 0;
    CurrentPlayTime = 0;
    TotalPlayTime = 0;
    NowTick = g_SeekTime = 0;
    bSeekPrevStick = bSeekNextStick = bSeekPrevButton = bSeekNextButton = 0;
    g_ProgressValue = 0;
    g_Joystate = g_LastStick = 0;
    g_DownTime = 0;
    g_FBStatus = 1;
    g_fResumePlayTime = 0;
    g_bResumePlay = 0;
    engine_link.resume_request = 0;
    // Removes any stored record, so saved() reads "-" unless a case stores one.
    unlink(kesk_path("/usr/kesk/movie.ini").c_str());
    DeleteDirInfo(&infoDir);
    infoView = ListView{0, 3, 0, 0};
    // DeleteDirInfo zeroed the count; 3 is put back to match infoDir's starting value.
    infoDir.count = 3;
  }

  void TearDown() override {
    free(ifile);
    ifile = nullptr;
    DeleteDirInfo(&infoDir);
  }

  // The listing comes from the GetDirInfo double, and the view shows at most 8 rows at level 1;
  // the log is cleared so the "list" entry stays out of the expectations.
  void folder(const std::vector<std::string>& names) {
    doubles::folders[kFolder] = names;
    DeleteDirInfo(&infoDir);
    GetDirInfo(&infoDir, kFolder, 4);
    infoView = ListView{0, infoDir.count < 8 ? infoDir.count : 8, 0, 1};
    doubles::screen.clear();
  }

  // What the real loop does with the queue, the playback threads included.
  void drain() {
    // engine_step runs before each poll so a movie whose quit flag was just set ends within the
    // same drain, as the threads would do; the drain stops once the queue is empty or done is set.
    for (SDL_Event e; !done;) {
      doubles::engine_step();
      if (!SDL_PollEvent(&e)) break;
      OnEvent(&e, &user_event);
    }
  }

  void push(Uint8 type, int value = 0) {
    SDL_Event e = {};
    e.type = type;
    if (type == SDL_JOYBUTTONDOWN || type == SDL_JOYBUTTONUP) e.jbutton.button = Uint8(value);
    if (type == SDL_KEYDOWN || type == SDL_KEYUP) e.key.keysym.sym = SDLKey(value);
    SDL_PushEvent(&e);
  }

  // Chooses a movie the way the browser does.
  void choose(const std::string& name) {
    // The cursor moves to the matching entry; a name that is not listed leaves the cursor where it
    // was while still playing the path.
    for (int i = 0; i < infoDir.count; ++i)
      if (name == infoDir.entries[i].name) infoView.cursor = i;
    free(ifile);
    ifile = strdup((std::string(kFolder) + "/" + name).c_str());
    bFileSelect = 1;
    viewmode = VIEW_PLAYER;
    push(EVENT_PLAY_FILE);
  }

  // Idle passes every 10 ms until the clock reads `ms`.
  void idle_until(Uint32 ms) {
    // ticks is checked before each step, so from 500, "at 510" is one pass and "at 1000" is fifty;
    // done stops the passes early.
    while (doubles::ticks < ms && !done) {
      doubles::ticks += 10;
      OnIdle(&user_event);
      drain();
    }
  }

  // The resume record as it lies on the card ("|" for a line break).
  static void store_record(std::string text) {
    // '|' becomes a line break so a whole record fits in one script step.
    for (char& c : text)
      if (c == '|') c = '\n';
    const std::string real = kesk_path("/usr/kesk/movie.ini");
    // The card folder may not exist yet in a fresh scratch root.
    ASSERT_EQ(system(("mkdir -p '" + real.substr(0, real.rfind('/')) + "'").c_str()), 0);
    std::ofstream(real) << text;
  }

  // A file of that name in the folder on the card, for the existence check.
  static void make_movie(const std::string& name) {
    const std::string dir = kesk_path(kFolder);
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && touch '" + dir + "/" + name + "'").c_str()), 0);
  }

  // The question at the start of the loop, with the input already waiting:
  // buttons by number, "quit", or "k" and a key, separated by commas.
  void ask(const std::string& input) {
    // Inputs are queued before OnResumeQuestion runs, so they are already waiting when the
    // question starts: "k9" gives key '9', "quit" gives SDL_QUIT, and anything else is a button
    // number.
    for (const std::string& what : split(input, ',')) {
      if (what == "quit") push(SDL_QUIT);
      else if (what[0] == 'k') push(SDL_KEYDOWN, what[1]);
      else push(SDL_JOYBUTTONDOWN, std::stoi(what));
    }
    OnResumeQuestion(&user_event);
    drain();
  }

  // Steps are split on ';' and each is read as a verb and an argument; the queue is drained after
  // every step, so effects land in script order.
  void run(const std::string& script) {
    for (const std::string& step : split(script, ';')) {
      std::istringstream in(step);
      std::string verb, arg;
      in >> verb >> arg;
      if (verb == "play") choose(arg);
      else if (verb == "fail") doubles::failing.insert(std::string(kFolder) + "/" + arg);
      else if (verb == "press") push(SDL_JOYBUTTONDOWN, std::stoi(arg));
      else if (verb == "release") push(SDL_JOYBUTTONUP, std::stoi(arg));
      else if (verb == "key") push(SDL_KEYDOWN, arg[0]), push(SDL_KEYUP, arg[0]);
      else if (verb == "quit") push(SDL_QUIT);
      else if (verb == "event") push(Uint8(std::stoi(arg)));
      else if (verb == "at") idle_until(Uint32(std::stoul(arg)));
      else if (verb == "end") break_signal_sent = 1, push(EVENT_QUIT_PLAY);
      else if (verb == "player") viewmode = VIEW_PLAYER;
      else if (verb == "usemenu") g_bUseMenu = std::stoi(arg);
      else if (verb == "stored") {
        std::string time;
        in >> time;
        store_record("[resume]\npath = " + std::string(kFolder) + "\nfile = " + arg + "\ntime = " + time + "\n");
        make_movie(arg);
      } else if (verb == "ini") store_record(step.substr(step.find("ini ") + 4));
      else if (verb == "movie") make_movie(arg);
      else if (verb == "ask") ask(arg);
      else if (verb == "vol") leftVol = std::stoi(arg);
      else if (verb == "cmd") g_Command = std::stoi(arg);
      else if (verb == "time") {
        // "30.5/120" sets the position to 30.5 s and the length to 120 s.
        size_t slash = arg.find('/');
        CurrentPlayTime = std::stof(arg.substr(0, slash));
        TotalPlayTime = std::stoi(arg.substr(slash + 1));
      } else if (verb == "resume") g_fResumePlayTime = std::stof(arg), g_bResumePlay = 1, engine_link.resume_request = 1;
      else ADD_FAILURE() << "unknown step " << step;
      drain();
    }
  }

  // The stored record as "folder/file@time", or "-".
  static std::string saved() {
    INI_Open("/usr/kesk/movie.ini");
    std::ostringstream s;
    const std::string file = INI_ReadText("resume", "file", "");
    if (file.empty())
      s << "-";
    else
      s << INI_ReadText("resume", "path", "") << "/" << file << "@" << INI_ReadFloat("resume", "time", 0);
    INI_Close();
    return s.str();
  }

  // Space-separated name=value pairs, so expect_outcome can look up whole fields.
  static std::string state() {
    std::ostringstream s;
    s << "vstate=" << vstate << " view=" << viewmode << " cmd=" << g_Command << " menu=" << bMenuStatus
      << " pos=" << posCursor << " cursor=" << infoView.cursor << " done=" << done << " pause=" << pause_flag
      << " quit=" << quit_event << " fb=" << g_FBStatus << " usemenu=" << g_bUseMenu << " vol=" << leftVol
      << " progress=" << g_ProgressValue << " resume=" << engine_link.resume_request << " saved=" << saved() << " select=" << bFileSelect << " first=" << infoView.first_row
      << " level=" << infoView.level;
    return s.str();
  }
};

struct Case {
  const char* name;
  std::vector<std::string> names;  // the folder; empty: the storage roots
  const char* script;
  const char* engine;  // what the engine was asked, in order
  const char* state;   // fields of state() that must hold
};

const std::vector<std::string> three = {"a.avi", "b.avi", "c.avi"};

// Each case runs its script on a fresh state and compares the engine log exactly, with only the
// named state fields; for example "resume 754.3; event 28" expects "seek 749.3 2", 5 s earlier,
// and only once.
const Case cases[] = {
    // Hold-to-seek on the stick.
    {"tap 6 seeks 10 s on", three, "play a.avi; at 1000; press 6; at 1300; release 6", "play a.avi;seek 10 0", "vstate=0 progress=0"},
    {"tap 2 seeks 10 s back", three, "play a.avi; at 1000; press 2; at 1490; release 2", "play a.avi;seek -10 0", ""},
    {"hold 6 for 1.5 s previews 1 percent a step and jumps there", three,
     "play a.avi; at 1000; press 6; at 2500; release 6", "play a.avi;seek 10 1", "progress=10"},
    {"a later hold on 2 starts from the last preview", three,
     "play a.avi; at 1000; press 6; at 2500; release 6; at 3000; press 2; at 3800; release 2",
     "play a.avi;seek 10 1;seek 7 1", "progress=7"},
    {"a new movie starts the preview from 0", three,
     "play a.avi; at 1000; press 6; at 2500; release 6; press 11; at 3000; press 6; at 3600; release 6",
     "play a.avi;seek 10 1;exit;play b.avi;seek 1 1", "progress=1"},
    {"no stick seek while nothing plays", three, "fail a.avi; play a.avi; at 1000; press 6; at 2500; release 6",
     "play a.avi", "vstate=2"},
    // Seeks on the panel's rewind and forward icons.
    {"tap on the rewind icon seeks 10 s back", three,
     "play a.avi; press 15; press 6; press 6; at 1000; press 13; at 1200; release 13", "play a.avi;seek -10 0",
     "menu=1 pos=2"},
    {"tap on the forward icon with 18", three,
     "play a.avi; press 15; press 6; press 6; press 6; at 1000; press 18; at 1200; release 18",
     "play a.avi;seek 10 0", "pos=3"},
    {"holding the rewind icon stops at 0 percent", three,
     "play a.avi; at 1000; press 6; at 1800; release 6; press 15; press 6; press 6; at 2000; press 13; at 3500; "
     "release 13",
     "play a.avi;seek 3 1;seek 0 1", "progress=0"},
    {"the key u starts a panel seek that only 13 or 18 up ends", three,
     "play a.avi; key m; key l; key l; at 1000; key u; release 6; release 2; release 15; at 1200; release 13",
     "play a.avi;seek -10 0", "menu=1 pos=2"},
    {"a stick hold goes on as a panel seek", three,
     "play a.avi; at 1000; press 6; press 15; press 6; press 6; press 6; press 13; at 2000; release 6; release 13",
     "play a.avi;seek 5 1", "pos=3"},
    {"the panel cursor wraps both ways", three, "play a.avi; press 15; press 2; press 2; press 6", "play a.avi",
     "pos=7"},
    {"j and l seek while the panel is hidden", three, "play a.avi; key j; key l", "play a.avi;seek -10 0;seek 10 0", ""},
    // Stepping through the folder.
    {"next on the last movie does nothing", three, "play c.avi; press 11; key 0", "play c.avi", "vstate=0 quit=0 cursor=2"},
    {"previous on the first movie does nothing", three, "play a.avi; press 10; key 9", "play a.avi", "vstate=0 quit=0"},
    {"next stops at an entry that is no movie", {"A/", "a.avi", "notes.txt", "c.avi"},
     "play a.avi; press 11; press 10", "play a.avi", "vstate=0 quit=0 cursor=1"},
    {"next plays the next movie", three, "play a.avi; press 11", "play a.avi;exit;play b.avi", "vstate=0 cursor=1 cmd=1"},
    {"after previous, the movie's end plays the next one", three, "play b.avi; key 9; end",
     "play b.avi;exit;play a.avi;exit;play b.avi", "cursor=1 cmd=1"},
    {"three movies in a row end in the stopped panel", three, "play a.avi; end; end; end",
     "play a.avi;exit;play b.avi;exit;play c.avi;exit", "vstate=2 view=0 cmd=4 menu=1 pos=6 cursor=2 fb=2"},
    {"after a stop the play icon replays and stops again", three,
     "play b.avi; press 14; press 2; press 2; press 13; end", "play b.avi;exit;play b.avi;exit",
     "vstate=2 cmd=4 menu=1 pos=6 cursor=1"},
    {"stopped, the key 9 and the play icon: the end plays the previous", three,
     "play b.avi; press 14; key 9; press 2; press 2; press 13; end", "play b.avi;exit;play b.avi;exit;play a.avi",
     "vstate=0 cursor=0"},
    // Stop, browser, pause.
    {"14 while playing stops and shows the panel", three, "play a.avi; press 14", "play a.avi;exit",
     "vstate=2 view=0 cmd=4 menu=1 pos=6"},
    {"14 twice opens the browser", three, "play a.avi; press 14; press 14", "play a.avi;exit",
     "vstate=2 view=1 fb=1 usemenu=1"},
    {"the open icon while playing opens the browser once the movie ended", three,
     "play a.avi; press 15; press 2; press 13", "play a.avi;exit", "vstate=2 view=1 cmd=1 fb=1 usemenu=1"},
    {"18 pauses and resumes", three, "play a.avi; time 30/120; press 18; press 18", "play a.avi;pause;resume",
     "vstate=0 pause=0"},
    {"the play icon resumes a pause", three, "play a.avi; time 30/120; press 18; press 15; press 2; press 2; press 2; press 2; press 13",
     "play a.avi;pause;resume", "pause=0"},
    {"a movie of unknown length pauses and resumes the same way", three, "play a.avi; time 30/0; press 18; press 18",
     "play a.avi;pause;resume", "pause=0"},
    {"stop while paused still ends the movie", three, "play a.avi; press 18; press 14", "play a.avi;pause;exit",
     "vstate=2 menu=1 pause=0"},
    {"next while paused still ends the movie", three, "play a.avi; press 18; press 11",
     "play a.avi;pause;exit;play b.avi", "vstate=0 pause=0"},
    {"pause does nothing while stopped", three, "play a.avi; press 14; press 15; press 15; press 2; press 2; press 2; press 13",
     "play a.avi;exit", "pause=0"},
    // Leaving.
    {"8 while playing stores the resume point, then the movie ends and the program leaves", three,
     "play b.avi; time 30.5/120; press 8", "play b.avi;exit", "done=1 saved=/mnt/sd/movies/b.avi@30.5"},
    {"9 while playing does the same", three, "play a.avi; time 12/120; press 9", "play a.avi;exit",
     "done=1 saved=/mnt/sd/movies/a.avi@12"},
    {"8 while paused still leaves", three, "play a.avi; time 7/120; press 18; press 8", "play a.avi;pause;exit",
     "done=1 saved=/mnt/sd/movies/a.avi@7"},
    {"9 on the stopped panel stores the movie last played", three, "play c.avi; time 3/120; press 14; press 9",
     "play c.avi;exit", "done=1 saved=/mnt/sd/movies/c.avi@3"},
    {"9 with nothing to come back to stores nothing", {}, "player; press 9", "", "done=1 saved=-"},
    {"8 in the browser leaves at once without storing", three, "play a.avi; time 9/120; end; press 14; press 14; press 8",
     "play a.avi;exit;play b.avi;exit", "done=1 view=1 saved=-"},
    {"9 in the browser leaves at once without storing", {}, "press 9", "", "done=1 saved=-"},
    {"b in the browser leaves", {}, "key b", "", "done=1 saved=-"},
    {"b while playing leaves without storing", three, "play a.avi; key b", "play a.avi;exit", "done=1 saved=-"},
    {"a movie named on the command line ends the program", three, "cmd 6; play a.avi; end", "play a.avi;exit",
     "done=1"},
    {"quit leaves at once", three, "play a.avi; quit", "play a.avi", "done=1 quit=1"},
    // Volume.
    {"volume up at 100 is not passed on", {}, "vol 100; press 16; key x; press 17", "vol 0", "vol=90"},
    {"volume down at 0 is not passed on", {}, "vol 0; press 17; key z; press 16", "vol 1", "vol=10"},
    {"volume 150 is stepped back into range", {}, "vol 150; press 16", "vol 1", "vol=100"},
    {"x and z on the playback screen", three, "play a.avi; key x; key z", "play a.avi;vol 1;vol 0", "vol=70"},
    // Not supported.
    {"a movie that fails shows not supported; 15 the panel", three, "fail a.avi; play a.avi; press 15",
     "play a.avi", "vstate=2 view=0 menu=1"},
    {"a movie that fails; 14 opens the browser", three, "fail a.avi; play a.avi; press 14", "play a.avi",
     "vstate=2 view=1"},
    // Events of the engine.
    {"the resume jump goes to 5 s before the stored time once and ends the engine's request", three,
     "play b.avi; resume 754.3; event 28; event 28", "play b.avi;seek 749.3 2", "resume=0"},
    {"a resume point under 5 s jumps to the start", three, "play b.avi; resume 3; event 28", "play b.avi;seek 0 2", ""},
};

// What the engine was asked and the fields of the state a case wants.
void expect_outcome(const Case& c, const std::string& state) {
  // The engine log must match in full, while the state only has to contain each wanted field.
  EXPECT_EQ(doubles::engine, c.engine);
  for (const std::string& field : split(c.state, ' '))
    EXPECT_NE((" " + state + " ").find(" " + field + " "), std::string::npos) << "want " << field << " in " << state;
}

// One test walks the whole table, calling SetUp and TearDown by hand around each case;
// SCOPED_TRACE names the case in any failure.
TEST_F(Loop, StateMachine) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // With no names, infoDir stays as SetUp left it: no entries and a count of 3.
    if (!c.names.empty()) folder(c.names);
    run(c.script);
    expect_outcome(c, state());
    TearDown();
  }
}

// One folder followed by nine movies, so i.avi sits at index 9 and the view has to scroll to reach
// it.
const std::vector<std::string> ten = {"A/", "a.avi", "b.avi", "c.avi", "d.avi", "e.avi",
                                      "f.avi", "g.avi", "h.avi", "i.avi"};

// The resume question at the start of the loop and the jump it leads to.
const Case question_cases[] = {
    {"13 plays the stored movie as if chosen in the browser, then jumps 5 s before its point", ten,
     "stored i.avi 754.3; ask 13; event 28; event 28", "play i.avi;seek 749.3 2",
     "view=0 level=1 cursor=9 first=2 select=1 resume=0"},
    {"a point under 5 s resumes at the start", three, "stored b.avi 3; ask 13; event 28", "play b.avi;seek 0 2",
     "cursor=1 resume=0"},
    {"14 shows the browser and nothing plays", three, "stored b.avi 60; ask 14", "",
     "view=1 resume=0"},
    {"other input waits unheard until the answer", three, "stored b.avi 60; ask 8,9,16,0,k9,kb,15,13",
     "play b.avi", "done=0 vol=70 view=0 cursor=1 resume=1"},
    {"quit while asked leaves", three, "stored b.avi 60; ask quit,13", "", "done=1"},
    {"a stored name missing from the folder puts the cursor on the last entry", three,
     "ini [resume]|path = /mnt/sd/movies|file = z.avi|time = 20; movie z.avi; ask 13", "play z.avi", "cursor=2"},
    {"the play icon replays the resumed movie after a stop", three,
     "stored b.avi 60; ask 13; event 28; press 14; press 2; press 2; press 13", "play b.avi;seek 55 2;exit;play b.avi",
     "vstate=0 cursor=1"},
    {"a resumed movie left at once does not make the next one jump", three,
     "stored a.avi 60; ask 13; press 11; event 28", "play a.avi;exit;play b.avi", "cursor=1 resume=0"},
    {"a resumed movie that cannot be opened does not make the next one jump", three,
     "fail b.avi; stored b.avi 60; ask 13; play c.avi; event 28", "play b.avi;play c.avi", "resume=0"},
    // No question: the loop hears the button.
    {"not asked after a start with a file", three, "usemenu 0; stored b.avi 60; ask 13", "", "view=1 resume=0"},
    {"not asked when the stored movie is gone", three,
     "ini [resume]|path = /mnt/sd/movies|file = gone.avi|time = 60; ask 13", "", "view=1"},
    {"not asked for a time of 0", three, "stored b.avi 0; ask 13", "", "view=1"},
    {"not asked without a record", three, "ask 13", "", "view=1"},
    {"not asked for a time that is no number", three, "stored b.avi nan; ask 13", "", "view=1"},
    {"not asked without a folder", three, "ini [resume]|file = b.avi|time = 60; movie b.avi; ask 13", "", "view=1"},
    {"not asked without a name", three, "ini [resume]|path = /mnt/sd/movies|time = 60; ask 13", "", "view=1"},
    {"not asked for a damaged record", three, "ini [resume|path = /mnt/sd/movies|file = b.avi|time = 60; ask 13", "",
     "view=1"},
};

TEST_F(Loop, TheResumeQuestion) {
  for (const Case& c : question_cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    folder(c.names);
    run(c.script);
    expect_outcome(c, state());
    // The browser double logs "proc 13" only when button 13 reaches FileView_OnProc.
    const bool heard = doubles::screen.find("proc 13") != std::string::npos;
    // rfind at position 0 is a prefix test: the cases named "not asked ..." must see the button
    // reach the browser, and all the others must not.
    EXPECT_EQ(heard, std::string(c.name).rfind("not asked", 0) == 0) << "the loop heard button 13: " << heard;
    TearDown();
  }
}

// A folder or name the record cannot hold (a line break) leaves the old
// record whole rather than a mix of two movies.
TEST_F(Loop, ANameTheRecordCannotHoldLeavesTheOldRecord) {
  // Stores b.avi at 60 s first, the record that must survive.
  run("stored b.avi 60");
  doubles::folders[kFolder] = {"a.avi", "line\nbreak.avi"};
  DeleteDirInfo(&infoDir);
  GetDirInfo(&infoDir, kFolder, 4);
  // The cursor is on the name that holds a line break, at index 1.
  infoView = ListView{0, 2, 1, 1};
  viewmode = VIEW_PLAYER;
  vstate = PLAY_STATUS;
  CurrentPlayTime = 95;
  SaveResumeInfo();
  EXPECT_EQ(saved(), "/mnt/sd/movies/b.avi@60");
  infoView.cursor = 0;
  SaveResumeInfo();
  // A name the record can hold is stored in full, with the current time of 95 s.
  EXPECT_EQ(saved(), "/mnt/sd/movies/a.avi@95");
}

// The play icon pressed in the moment a step has queued the next movie:
// that movie starts once, and its end is handled as any other.
TEST_F(Loop, APlayQueuedBehindAStepStartsTheMovieOnce) {
  folder(three);
  // The panel is shown and the cursor moved four times, to position 4.
  run("play b.avi; press 15; press 6; press 6; press 6; press 6");
  ASSERT_EQ(posCursor, 4);
  // Queues the step to the previous movie directly, before the movie's end and the 'u' key arrive
  // in the same drain.
  OnPrevSong();
  break_signal_sent = 1;
  push(EVENT_QUIT_PLAY);
  push(SDL_KEYDOWN, 'u');
  drain();
  EXPECT_EQ(doubles::engine, "play b.avi;exit;play a.avi");
  EXPECT_EQ(vstate, PLAY_STATUS);
  // The end of the movie started this way leads on to the next one, like any other end.
  run("end");
  EXPECT_EQ(doubles::engine, "play b.avi;exit;play a.avi;exit;play b.avi");
}

bool contains(const std::string& log, const std::string& part) { return log.find(part) != std::string::npos; }

TEST_F(Loop, TheTimeRefreshRunsEveryHalfSecondWhileThePanelShows) {
  folder(three);
  run("play a.avi; time 75.5/151; press 15");
  doubles::screen.clear();
  // At 500 ms the half second has not yet passed, so nothing is drawn.
  run("at 500");
  EXPECT_EQ(doubles::screen, "");  // not yet past 500 ms
  run("at 510");
  // 75.5 s of 151 s is shown as 1:15 and 50 percent.
  EXPECT_EQ(doubles::screen, "small 1:15;progress 13 55 50");
  doubles::screen.clear();
  run("time 0/0; at 1030");
  // A length of 0 still draws 0:0 and 0 percent.
  EXPECT_EQ(doubles::screen, "small 0:0;progress 13 55 0");
  doubles::screen.clear();
  run("press 15; at 3000");  // hidden panel: no refresh
  EXPECT_EQ(doubles::screen, "hide");
}

TEST_F(Loop, TheSeekPreviewDrawsWhereThePanelIs) {
  folder(three);
  run("play a.avi; time 0/150; at 1000; press 6");
  doubles::screen.clear();
  // Holding from 1000 ms to 1510 ms previews 1 percent of 150 s, drawn next to the total length,
  // 2:30.
  run("at 1510");
  EXPECT_EQ(doubles::screen, "progress2 13 10 1;small 0:1;large 2:30");
  run("release 6");
  EXPECT_TRUE(contains(doubles::screen, "large 2:30;hide")) << doubles::screen;
  run("press 15; press 6; press 6; press 6; at 2000; press 13");
  doubles::screen.clear();
  run("at 2510");
  // The panel seek started on the rewind icon draws on the panel's own bar, at y 55.
  EXPECT_EQ(doubles::screen, "progress 13 55 2;small 0:3");
}

TEST_F(Loop, TheBrowserRepeatsAHeldStickAfter300Ms) {
  run("press 4");
  EXPECT_EQ(doubles::screen, "proc 4");
  run("at 300");
  EXPECT_EQ(doubles::screen, "proc 4");
  // The passes from 310 ms to 400 ms are ten, and each one repeats, so a held stick repeats only
  // after 300 ms.
  run("at 400");  // every idle pass from then on
  EXPECT_EQ(doubles::screen, "proc 4;repeat 4;repeat 4;repeat 4;repeat 4;repeat 4;repeat 4;repeat 4;repeat 4;repeat 4;repeat 4");
  doubles::screen.clear();
  run("release 4; at 1000");
  EXPECT_EQ(doubles::screen, "");
  run("press 2; at 1500");  // only the up and down sticks repeat
  EXPECT_EQ(doubles::screen, "proc 2");
}

TEST_F(Loop, StartingAMovieSwitchesTheLayersAndHidesThePanel) {
  folder(three);
  run("play a.avi");
  EXPECT_EQ(doubles::screen, "fb1;hide");
  EXPECT_EQ(viewmode, VIEW_PLAYER);
  doubles::screen.clear();
  // Between two movies the GUI layer shows.
  run("press 15; end");
  // Between two movies the layers go back to fb0 and then to fb1 again.
  EXPECT_EQ(doubles::screen, "menu;fb0;fb1;hide");
  // After a stop the overlay is still on; the next start switches it off
  // and on again.
  doubles::screen.clear();
  run("press 14; press 2; press 2; press 13");
  EXPECT_EQ(doubles::screen, "menu;move 6 5;move 5 4;fb0;fb1;hide");
}

TEST_F(Loop, SubtitleAndFileEventsReachTheirHandlers) {
  folder(three);
  run("play a.avi; event 26; event 27");
  EXPECT_TRUE(contains(doubles::screen, "sub")) << doubles::screen;
  EXPECT_EQ(doubles::engine, "play a.avi");
}

// SDL_QUIT is queued before the loop starts, so event_loop returns instead of waiting.
TEST_F(Loop, TheLoopRunsUntilDone) {
  folder(three);
  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  event_loop();
  EXPECT_EQ(done, 1);
}

// What the browser is given of the shell: the clock level brought into
// range, the next level, a chosen movie queued at that level, the input
// handed to the playback screen.
TEST_F(Loop, TheBrowserActsOnTheShellThroughItsHooks) {
  // InitApp fills browser_shell's hooks before they are called.
  InitApp();
  cpuclock = 5;
  // Level 5 is out of range: clock_level reports 0 and writes 0 back to cpuclock.
  EXPECT_EQ(browser_shell.clock_level(), 0);
  EXPECT_EQ(cpuclock, 0);
  browser_shell.next_clock_level();
  browser_shell.next_clock_level();
  EXPECT_EQ(cpuclock, 2);

  folder({"a.avi", "b.avi"});
  browser_shell.play(strdup("/mnt/sd/movies/b.avi"), &user_event);
  EXPECT_STREQ(ifile, "/mnt/sd/movies/b.avi");
  EXPECT_EQ(viewmode, VIEW_PLAYER);
  EXPECT_EQ(bFileSelect, 1);
  // The play is only queued by the hook; the drain starts it, and the snapshot shows it at clock
  // level 2.
  drain();
  ASSERT_EQ(doubles::plays.size(), 1u);
  EXPECT_EQ(doubles::plays[0].path, "/mnt/sd/movies/b.avi");
  EXPECT_EQ(doubles::plays[0].cpuclock, 2);

  viewmode = VIEW_BROWSER;
  browser_shell.give_input_to_player();
  EXPECT_EQ(viewmode, VIEW_PLAYER);
}

}  // namespace
