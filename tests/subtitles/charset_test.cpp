// The character set of subtitle files: byte-order marks, UTF-8 with and
// without broken bytes, legacy sets guessed and converted, and Korean files
// of every size kept exactly as they are.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "subtitles/sub_charset.h"

namespace {

// `text` (UTF-8) in the character set `to`, as iconv writes it.
std::string encode(const std::string& text, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, iconv_t(-1)) << to;
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  char* o = out.data();
  size_t in_left = text.size(), o_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &o, &o_left), size_t(-1)) << to << ": " << text;
  iconv_close(cd);
  out.resize(out.size() - o_left);
  return out;
}

std::string srt(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i)
    out += std::to_string(i + 1) + "\r\n00:00:0" + std::to_string(i % 10) + ",000 --> 00:00:0" +
           std::to_string(i % 10) + ",900\r\n" + lines[i] + "\r\n\r\n";
  return out;
}

const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
  const char* what;
  std::string bytes;
  bool utf8;
  std::string text;  // what the readers get
  std::string charset;
};

TEST(Charset, MarksUtf8AndLegacySets) {
  const std::string korean = "안녕하세요, 자막입니다.";
  const std::string latin = "Größe Übermaß Straße, ça va? «Sí», señor.";
  const std::string chinese = "你好，世界！这是中文字幕。";
  const std::string japanese = "こんにちは、元気ですか？今日はいい天気ですね。";
  const Case cases[] = {
      {"UTF-8 with a mark, Korean", "\xEF\xBB\xBF" + korean, true, korean, "UTF-8"},
      {"UTF-8 without a mark, accented Latin", latin, true, latin, "UTF-8"},
      {"UTF-8 without a mark, Chinese", chinese, true, chinese, "UTF-8"},
      {"UTF-16LE with a mark", "\xFF\xFE" + encode(korean + latin, "UTF-16LE"), true, korean + latin, "UTF-16LE"},
      {"UTF-16BE with a mark", "\xFE\xFF" + encode(chinese, "UTF-16BE"), true, chinese, "UTF-16BE"},
      {"UTF-16LE: a pair, a lone half, an odd last byte",
       std::string("\xFF\xFE" "A\0\x3D\xD8\x00\xDE" "B\0\x00\xD8" "C\0" "D", 15), true,
       "A\xF0\x9F\x98\x80" "B" + kFFFD + "C" + kFFFD, "UTF-16LE"},
      {"UTF-16BE: only the mark", "\xFE\xFF", true, "", "UTF-16BE"},
      {"UTF-8 with a mark and broken bytes", "\xEF\xBB\xBF" "a\xC3" "b\xE2\x82" "\xFF" "c\xF0\x9F\x98", true,
       "a" + kFFFD + "b" + kFFFD + kFFFD + "c" + kFFFD, "UTF-8"},
      {"UTF-8 with a few broken bytes among many good ones",
       srt({korean, chinese, "caf\xE9 cr\xE8me", latin}), true,
       srt({korean, chinese, "caf" + kFFFD + " cr" + kFFFD + "me", latin}), "UTF-8"},
      {"ASCII", srt({"Hello", "World"}), false, srt({"Hello", "World"}), "ASCII"},
      {"Windows-1252", srt({encode(latin, "WINDOWS-1252"), "\x93Quoted\x94 \x85 \x80" "5"}), true,
       srt({latin, "“Quoted” … €5"}), "WINDOWS-1252"},
      {"Shift-JIS", srt({encode(japanese, "SHIFT_JIS"), encode("日本語の字幕テストです。", "SHIFT_JIS")}), true,
       srt({japanese, "日本語の字幕テストです。"}), "SHIFT_JIS"},
      {"Windows-1251", srt({encode("Привет, как дела? Я не знаю, что сказать.", "WINDOWS-1251")}), true,
       srt({"Привет, как дела? Я не знаю, что сказать."}), "WINDOWS-1251"},
  };
  for (const Case& c : cases) {
    const SubText got = sub_decode_text(c.bytes);
    EXPECT_EQ(got.utf8, c.utf8) << c.what;
    EXPECT_EQ(got.text, c.text) << c.what;
    EXPECT_EQ(got.charset, c.charset) << c.what;
  }
}

// Hangul in every sentence, as Korean subtitles are written.
const char* const kKorean[] = {
    "안녕하세요", "자막입니다", "한국어 자막 테스트", "오늘 날씨가 정말 좋네요.", "어디 가세요? 학교에 가요.",
    "그 사람이 누구인지 알아?", "나는 아무것도 몰라. 정말이야!", "\"괜찮아, 걱정하지 마.\"",
    "우리는 내일 아침 일찍 떠나야 해.", "이건 말도 안 돼... 믿을 수가 없어.", "당신을 다시 만나서 반가워요.",
    "시간이 얼마 남지 않았어. 서둘러!", "경찰이 오기 전에 여기서 나가자.", "그녀는 창밖을 바라보며 조용히 울었다.",
    "제발 나를 혼자 두지 마세요.", "이 문을 열면 모든 것이 끝나.", "아버지께서 편지를 남기셨어요.", "철수야, 밥 먹었니?",
    "전화 좀 받아 줄래?", "그게 무슨 뜻이야?", "- 누구세요?\n- 나야, 문 열어.", "(문 두드리는 소리)",
    "괜찮아요. 다 잘 될 거예요.", "이번 주말에 영화 보러 갈래?", "배고파 죽겠어. 뭐 좀 먹자.", "그건 내 잘못이 아니야!",
    "여보세요? 누구 없어요?", "♪ 사랑해요 ♪", "1998년 서울", "3년 후", "김 선생님, 잠깐만요.",
    "정말 고마워. 네 덕분이야.", "왜 나한테 거짓말했어?", "우린 친구잖아.", "조심해!", "뭐라고?", "네.", "아니요.",
    "다녀왔습니다.", "어서 오세요. 몇 분이세요?",
};

// Korean files are never taken for another set: EUC-KR (and CP949, with
// its extension syllables) of one line to all of them, in the shapes of
// several formats, keep their bytes.
TEST(Charset, KoreanFilesOfEverySizeKeepTheirBytes) {
  const size_t n = sizeof kKorean / sizeof kKorean[0];
  std::vector<std::string> files;
  for (size_t i = 0; i < n; ++i) files.push_back(srt({kKorean[i]}));
  for (size_t size : {2u, 3u, 4u, 5u, 8u, 13u, 21u, 40u})
    for (size_t from = 0; from + size <= n; from += size) {
      std::vector<std::string> lines(kKorean + from, kKorean + from + size);
      files.push_back(srt(lines));
      std::string sami = "<SAMI>\n<BODY>\n", micro;
      for (size_t k = 0; k < lines.size(); ++k) {
        sami += "<SYNC Start=" + std::to_string(1000 * k) + "><P Class=KRCC>" + lines[k] + "\n";
        micro += "{" + std::to_string(25 * k) + "}{" + std::to_string(25 * k + 20) + "}" + lines[k] + "\n";
      }
      files.push_back(sami + "</BODY>\n</SAMI>\n");
      files.push_back(micro);
    }
  // CP949's extension syllables (똠, 햏, 쌰) that EUC-KR lacks.
  files.push_back(srt({"똠방각하", "햏햏 쌰", "오늘은 똠얌꿍을 먹었다."}));
  int guessed_korean = 0;
  for (const std::string& f : files) {
    for (const char* set : {"EUC-KR", "CP949"}) {
      if (std::string(set) == "EUC-KR" && f.find("똠") != std::string::npos) continue;
      const std::string bytes = encode(f, set);
      const SubText got = sub_decode_text(bytes);
      EXPECT_FALSE(got.utf8) << set << " taken for " << got.charset << ":\n" << f;
      EXPECT_EQ(got.text, bytes);
      guessed_korean += got.charset == "UHC (as is)" || got.charset == "EUC-KR (as is)";
    }
    // The same text in UTF-8 is UTF-8.
    const SubText utf8 = sub_decode_text(f);
    EXPECT_TRUE(utf8.utf8) << f;
    EXPECT_EQ(utf8.text, f);
  }
  // Most are recognised as Korean, not merely left alone for want of a guess.
  EXPECT_GT(guessed_korean, int(files.size()));
}

// Guesses that are no better than none keep the bytes: nothing to go on,
// or a one-byte set for bytes that read as Korean.
TEST(Charset, UnsureGuessesKeepTheBytes) {
  for (const std::string& bytes : {std::string("\xC4\xE3\xBA\xC3\n"), std::string("a\xB0\xA1 b\n")}) {
    const SubText got = sub_decode_text(bytes);
    EXPECT_FALSE(got.utf8) << got.charset;
    EXPECT_EQ(got.text, bytes);
  }
  EXPECT_TRUE(sub_could_be_cp949("a\xB0\xA1 \xC6\x41"));
  EXPECT_FALSE(sub_could_be_cp949("Gr\xF6\xDF" "e \xDC" "bermaß"));
  EXPECT_FALSE(sub_could_be_cp949("\xB0"));
}

TEST(Charset, SanitizeNeverReadsPastTheEnd) {
  // Every cut of a sequence at the end of the text.
  for (const std::string full : {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA9"})
    for (size_t cut = 1; cut < full.size(); ++cut) {
      const std::string got = sub_sanitize_utf8("x" + full.substr(0, cut));
      EXPECT_EQ(got, "x" + kFFFD) << cut;
    }
  EXPECT_EQ(sub_sanitize_utf8("\xC0\xAF" "a\xED\xA0\x80"), kFFFD + kFFFD + "a" + kFFFD + kFFFD + kFFFD);
}

}  // namespace
