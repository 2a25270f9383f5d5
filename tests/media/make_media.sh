#!/usr/bin/env bash
# The test-media generator: make_media.sh DIR NAME makes the medium NAME in
# DIR with ffmpeg (once; later calls find it) and prints its path.
# Recipes are the cases below; add one where a test needs a new medium.
set -euo pipefail
dir=$1
name=$2
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A moving test picture with a tone: src SECONDS SIZE RATE
src() { echo -f lavfi -i "testsrc2=duration=$1:size=$2:rate=$3" -f lavfi -i "sine=frequency=440:beep_factor=4:duration=$1:sample_rate=44100"; }

make() {
  local out=$1
  case "$name" in
    # The sample movie that ./run.sh plays: a few seconds of each kind of
    # motion (pan, zoom, noise, still) with sound.
    sample.avi)
      ff -f lavfi -i "testsrc2=duration=3:size=320x240:rate=25" \
         -f lavfi -i "mandelbrot=size=320x240:rate=25,trim=duration=3" \
         -f lavfi -i "cellauto=size=320x240:rate=25,trim=duration=3" \
         -f lavfi -i "smptebars=size=320x240:rate=25:duration=3" \
         -f lavfi -i "sine=frequency=440:beep_factor=4:duration=12:sample_rate=44100" \
         -filter_complex "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0,format=yuv420p[v]" \
         -map "[v]" -map 4:a -c:v mpeg4 -vtag XVID -q:v 4 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    xvid_mp3_320x240.avi)
      ff $(src 4 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    divx_mp3_640x272.avi)
      ff $(src 4 640x272 24) -c:v mpeg4 -vtag DIVX -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    dx50_bframes_176x144.avi)
      ff $(src 4 176x144 25) -c:v mpeg4 -vtag DX50 -q:v 4 -bf 2 -c:a pcm_s16le "$out" ;;
    div3_adpcm_320x240.avi)
      ff $(src 4 320x240 25) -c:v msmpeg4v3 -vtag DIV3 -q:v 4 -c:a adpcm_ima_wav "$out" ;;
    # 2 s of a 1 kHz tone, 44100 Hz stereo 16-bit, a bare 44-byte WAV header.
    sine1k_2s_44100_stereo.wav)
      ff -f lavfi -i "sine=frequency=1000:duration=2:sample_rate=44100" -ac 2 -c:a pcm_s16le -bitexact -f wav "$out" ;;
    # One 4:2:0 test picture of any size, raw: testpic_WxH.yuv.
    testpic_*x*.yuv)
      size=${name#testpic_}
      ff -f lavfi -i "testsrc2=size=${size%.yuv}:rate=1" -frames:v 1 -f rawvideo -pix_fmt yuv420p "$out" ;;
    # The same as a JPEG picture: testpic_WxH.jpg.
    testpic_*x*.jpg)
      size=${name#testpic_}
      ff -f lavfi -i "testsrc2=size=${size%.jpg}:rate=1" -frames:v 1 "$out" ;;
    # A longer movie for the decoder benchmark.
    xvid_mp3_320x240_20s.avi)
      ff $(src 20 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    # The playing-cost benchmark's movie: DivX at 320 x 240, 25 fps, with
    # 128 kbit/s MP3.
    divx_mp3_320x240_20s.avi)
      ff $(src 20 320x240 25) -c:v mpeg4 -vtag DIVX -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    # The largest picture the coprocessor takes; a few frames.
    xvid_1024x512.avi)
      ff -f lavfi -i "testsrc2=duration=0.4:size=1024x512:rate=25" -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 "$out" ;;
    # Audio filter chain and output: 2 s of a 1 kHz tone, 22050 Hz mono
    # unsigned 8-bit, raw; and the filter benchmark's input, 60 s of a tone
    # pair with a little noise, 44100 Hz stereo signed 16-bit, raw.
    tone1k_2s_22050_mono.u8)
      ff -f lavfi -i "sine=frequency=1000:duration=2:sample_rate=22050" -c:a pcm_u8 -f u8 "$out" ;;
    tones60_44100_stereo.s16)
      ff -f lavfi -i "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=44100:d=60" \
         -c:a pcm_s16le -f s16le "$out" ;;
    # Audio decoder streams: adec-KIND-CHANNELS-RATE.EXT, from a tone pair
    # with a little noise (a different tone per channel, so that swapped
    # channels show). KIND is an ffmpeg encoder, or mp3cbr, mp3vbr, mp3nores
    # (no bit reservoir), ima4, lpcm (DVD LPCM packets; a .framecrc file
    # beside lists their sizes), s32 (the 32-bit source itself); EXT .vag
    # is the headerless IMA of adpcm_ima_ssi in a KVAG file, .gsm bare GSM
    # frames, .data the encoder's bare packets (real_144).
    adec-*)
      IFS=- read -r _ kind ch rate <<<"${name%.*}"
      local d=1.5 ex="0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)"
      [ "$ch" = 2 ] && ex="$ex|0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5)"
      case "$kind" in mp3*|vorbis) d=3 ;; esac
      local a="-f lavfi -i aevalsrc=exprs=$ex:s=$rate:d=$d -map 0:a"
      case "$kind" in
        mp3cbr) ff $a -c:a libmp3lame -b:a 128k "$out" ;;
        mp3vbr) ff $a -c:a libmp3lame -q:a 4 "$out" ;;
        mp3nores) ff $a -c:a libmp3lame -b:a 128k -reservoir 0 "$out" ;;
        vorbis) ff $a -c:a libvorbis -q:a 4 -f ogg "$out" ;;
        ima4) case "$name" in
                *.mov) ff $a -c:a adpcm_ima_qt -f mov "$out" ;;
                *) ff $a -c:a adpcm_ima_qt -f data "$out" ;;
              esac ;;
        lpcm16|lpcm24)
          local fmt=s16; [ "$kind" = lpcm24 ] && fmt=s32
          ff $a -c:a pcm_dvd -sample_fmt $fmt -f framecrc "$dir/$name.framecrc"
          ff $a -c:a pcm_dvd -sample_fmt $fmt -f data "$out" ;;
        s32) ff $a -c:a pcm_s32le -f s32le "$out" ;;
        pcm_s16be|pcm_s8|pcm_u8) case "$name" in
                *.raw) ff $a -c:a $kind -f ${kind#pcm_} "$out" ;;
                *) ff $a -c:a $kind -f wav "$out" ;;
              esac ;;
        *) case "$name" in
             *.vag) ff $a -c:a "$kind" -f kvag "$out" ;;
             *.gsm) ff $a -c:a "$kind" -f gsm "$out" ;;
             *.data) ff $a -c:a "$kind" -f data "$out" ;;
             *) ff $a -c:a "$kind" -f wav "$out" ;;
           esac ;;
      esac ;;
    # Elementary MPEG video, 1 s with B-frames:
    # es_<codec>_<W>x<H>_<rate>_<aspect>.m1v/.m2v, the rate N or N-1001 (for
    # N/1001), the aspect W-H; e.g. es_mpeg2video_720x576_25_16-9.m2v.
    es_mpeg1video_*.m1v|es_mpeg2video_*.m2v)
      IFS=_ read -r _ codec size rate aspect <<<"${name%.*}"
      ff -f lavfi -i "testsrc2=duration=1:size=$size:rate=${rate/-//}" -c:v "$codec" -aspect "${aspect/-/:}" \
         -bf 2 -g 12 -f rawvideo "$out" ;;
    # MPEG-2 video in AVI under the "mpg2" tag.
    mpg2_352x288.avi)
      ff -f lavfi -i "testsrc2=duration=1:size=352x288:rate=25" -c:v mpeg2video -vtag mpg2 -bf 2 "$out" ;;
    # The audio decoding benchmark's inputs: 10 minutes of the tone pair,
    # 44100 Hz stereo, as 128 kbit/s MP3, IMA ADPCM WAV and Vorbis.
    bench_audio_600s.mp3|bench_audio_600s_ima.wav|bench_audio_600s.ogg)
      local a="-f lavfi -i aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=44100:d=600 -map 0:a"
      case "$name" in
        *.mp3) ff $a -c:a libmp3lame -b:a 128k "$out" ;;
        *.wav) ff $a -c:a adpcm_ima_wav -f wav "$out" ;;
        *.ogg) ff $a -c:a libvorbis -q:a 4 -f ogg "$out" ;;
      esac ;;
    # The console-budget benchmark's movies: 10 s of 320x240 XVID at 25 fps
    # with the tone pair and a little noise, 44.1 kHz stereo, as 128 kbit/s
    # MP3, 16-bit PCM, IMA ADPCM or Vorbis (quality 4, in AVI; its sound
    # kept beside it as the .ogg of the same name).
    budget_xvid_*_10s.avi|budget_xvid_vorbis_10s.ogg)
      local kind=${name#budget_xvid_}; kind=${kind%_10s.*}
      local v="-f lavfi -i testsrc2=duration=10:size=320x240:rate=25" xvid="-c:v mpeg4 -vtag XVID -q:v 4 -bf 0"
      local a="-f lavfi -i aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=44100:d=10"
      case "$name" in
        *.ogg) ff $a -c:a libvorbis -q:a 4 "$out" ;;
        *_mp3_*) ff $v $a $xvid -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
        *_pcm_*) ff $v $a $xvid -c:a pcm_s16le -ac 2 "$out" ;;
        *_ima_*) ff $v $a $xvid -c:a adpcm_ima_wav -ac 2 "$out" ;;
        *_vorbis_*)
          local sound="$dir/${name%.avi}.ogg" part="$dir/.tmp-$$-${name%.avi}.ogg"
          if [ ! -s "$sound" ]; then
            (name="${name%.avi}.ogg"; make "$part") && mv -f "$part" "$sound" || { rm -f "$part"; return 1; }
          fi
          ff $v $xvid "$out.v.avi"
          local made=0
          python3 "$(dirname "$0")/vorbis_avi.py" "$out.v.avi" "$sound" "$out" || made=1
          rm -f "$out.v.avi"
          return $made ;;
        *) return 1 ;;
      esac ;;
    # About <MB> megabytes of XVID and MP3 for the AVI reading benchmark:
    # 20 s encoded once, then copied over and over.
    avi_bench_*mb.avi)
      mb=${name#avi_bench_}; mb=${mb%mb.avi}
      ff $(src 20 640x480 25) -c:v mpeg4 -vtag XVID -q:v 2 -bf 0 -c:a libmp3lame -b:a 128k "$out.base.avi"
      loops=$(( mb * 1000000 / $(stat -c %s "$out.base.avi") ))
      ff -stream_loop "$loops" -i "$out.base.avi" -map 0 -c copy "$out" || { rm -f "$out.base.avi"; return 1; }
      rm -f "$out.base.avi" ;;
    # Elementary MPEG-4 Part 2 and H.264 video, 1 s at 25 fps with B-frames.
    es_mpeg4_352x288.m4v)
      ff -f lavfi -i "testsrc2=duration=1:size=352x288:rate=25" -c:v mpeg4 -bf 2 -g 12 -f m4v "$out" ;;
    es_h264_352x288.h264)
      ff -f lavfi -i "testsrc2=duration=1:size=352x288:rate=25" -c:v libx264 -preset veryfast -bf 2 -g 12 -f h264 "$out" ;;
    # A/V sync and seeking: 20 s at 25 fps, a key frame every second. The
    # upper half codes the frame number in ten stripes (bit i white, least
    # significant on the left); at 0.48 s into every second the lower half
    # flashes white for one frame while a 1 kHz beep sounds for exactly that
    # frame (PCM, so that no codec delay blurs the beep's start).
    avsync_20s.avi)
      ff -f lavfi -i "color=c=black:size=320x240:rate=25:duration=20,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),if(eq(mod(N,25),12),235,16))':cb=128:cr=128" \
         -f lavfi -i "aevalsrc=exprs='if(eq(floor(mod(t*25,25)),12),0.5*sin(2*PI*1000*t),0)':s=44100:d=20" \
         -c:v mpeg4 -vtag XVID -q:v 3 -bf 0 -g 25 -sc_threshold 1000000000 -c:a pcm_s16le -ac 2 "$out" ;;
    # Picture without sound, sound without picture, and a movie whose only
    # sound (AC-3) has no decoder in the codec table.
    xvid_only_320x240.avi)
      ff -f lavfi -i "testsrc2=duration=2:size=320x240:rate=25" -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 "$out" ;;
    mp3_only.avi)
      ff -f lavfi -i "sine=frequency=440:beep_factor=4:duration=3:sample_rate=44100" -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    xvid_ac3_320x240.avi)
      ff $(src 2 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a ac3 "$out" ;;
    # The control panel: 10 s of DivX at 640 x 272 and 24 fps (a letterboxed
    # picture under the panel) with MP3, a key frame every 2 s.
    panel_divx_mp3_640x272_10s.avi)
      ff $(src 10 640x272 24) -c:v mpeg4 -vtag DIVX -q:v 4 -bf 0 -g 48 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    # Seeking with long key-frame intervals: a key frame every 250 frames
    # (10 s at 25 fps), none at scene changes. A small 30 s movie with PCM
    # sound for the reader's seek tables; and a 32 s one whose upper half
    # codes the frame number as avsync_20s.avi does, with a quiet tone, for
    # the landings through the player.
    xvid_pcm_176x144_g250.avi)
      ff $(src 30 176x144 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -g 250 -sc_threshold 1000000000 \
         -c:a pcm_s16le -ar 22050 -ac 1 "$out" ;;
    seek_g250_32s.avi)
      ff -f lavfi -i "color=c=black:size=320x240:rate=25:duration=32,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),16+mod(N,25)*4)':cb=128:cr=128" \
         -f lavfi -i "sine=frequency=440:duration=32:sample_rate=44100" \
         -c:v mpeg4 -vtag XVID -q:v 3 -bf 0 -g 250 -sc_threshold 1000000000 -c:a pcm_s16le -ac 2 "$out" ;;
    # Pause and seek storms: three-minute movies of different tags, sizes,
    # frame rates, key-frame intervals and sound. The first is the movie on
    # which a pause that met a pending seek hung the player.
    storm_xvid_mp3_320x240_180s.avi)
      ff $(src 180 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    storm_divx_mp3_400x224_180s.avi)
      ff -f lavfi -i "testsrc2=duration=180:size=400x224:rate=24000/1001" \
         -f lavfi -i "sine=frequency=660:beep_factor=2:duration=180:sample_rate=22050" \
         -c:v mpeg4 -vtag DIVX -q:v 6 -bf 0 -g 250 -c:a libmp3lame -b:a 64k -ac 1 "$out" ;;
    storm_dx50_pcm_176x144_180s.avi)
      ff -f lavfi -i "testsrc2=duration=180:size=176x144:rate=30" \
         -f lavfi -i "sine=frequency=330:beep_factor=3:duration=180:sample_rate=32000" \
         -c:v mpeg4 -vtag DX50 -q:v 4 -bf 2 -g 15 -c:a pcm_s16le -ac 1 "$out" ;;
    # Sound formats in AVI: snd-KIND-CHANNELS-RATE.avi, XVID with sound that
    # KIND (an ffmpeg audio encoder, or mp3) codes. Channel i holds a steady
    # tone of 500 + 250 i Hz, at half of full scale on the first channel,
    # 0.3 on the second and 0.2 on the others. Length and picture vary with
    # the channel count: 3.5 s of 176x144 at 15 fps with a key frame every
    # 2 s (mono), 2.5 s of 320x240 at 25 fps every 12 frames (stereo), 2 s
    # of 240x176 at 24 fps with one key frame (more channels).
    # Vorbis in AVI, which ffmpeg does not write: snd-vorbis-CH-RATE[-SECONDS]
    # .avi, its picture and tones as snd-* describes (SECONDS: a longer
    # one), and its sound, kept beside it as the .ogg of the same name (the
    # reference), wrapped by vorbis_avi.py.
    snd-vorbis-*.ogg)
      IFS=- read -r _ _ ch rate secs <<<"${name%.ogg}"
      local d=2.5 ex="0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t)"
      [ "$ch" = 1 ] && d=3.5 ex="0.5*sin(2*PI*500*t)"
      [ -n "$secs" ] && d=$secs
      ff -f lavfi -i "aevalsrc=exprs=$ex:s=$rate:d=$d" -c:a libvorbis -q:a 3 "$out" ;;
    snd-vorbis-*.avi)
      IFS=- read -r _ _ ch rate secs <<<"${name%.avi}"
      local d=2.5 size=320x240 fps=25 g=12
      [ "$ch" = 1 ] && d=3.5 size=176x144 fps=15 g=30
      [ -n "$secs" ] && d=$secs
      local sound="$dir/${name%.avi}.ogg" part="$dir/.tmp-$$-${name%.avi}.ogg"
      if [ ! -s "$sound" ]; then
        (name="${name%.avi}.ogg"; make "$part") && mv -f "$part" "$sound" || { rm -f "$part"; return 1; }
      fi
      ff -f lavfi -i "testsrc2=duration=$d:size=$size:rate=$fps" -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -g $g "$out.v.avi"
      local made=0
      python3 "$(dirname "$0")/vorbis_avi.py" "$out.v.avi" "$sound" "$out" || made=1
      rm -f "$out.v.avi"
      return $made ;;
    snd-*.avi)
      IFS=- read -r _ kind ch rate <<<"${name%.avi}"
      local ex="" i layout=mono
      for ((i = 0; i < ch; i++)); do
        local amp=0.2; [ $i = 0 ] && amp=0.5; [ $i = 1 ] && amp=0.3
        ex="$ex${ex:+|}$amp*sin(2*PI*$((500 + 250 * i))*t)"
      done
      case "$ch" in 2) layout=stereo ;; 6) layout=5.1 ;; esac
      local d=2.5 size=320x240 fps=25 g=12
      case "$ch" in
        1) d=3.5 size=176x144 fps=15 g=30 ;;
        2) ;;
        *) d=2 size=240x176 fps=24 g=250 ;;
      esac
      local codec="-c:a $kind"; [ "$kind" = mp3 ] && codec="-c:a libmp3lame -b:a 128k"
      ff -f lavfi -i "testsrc2=duration=$d:size=$size:rate=$fps" -f lavfi -i "aevalsrc=exprs=$ex:s=$rate:d=$d:channel_layout=$layout" \
         -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -g $g $codec "$out" ;;
    # Subtitles: the frame number coded in ten stripes across the upper
    # half (bit i white, least significant on the left) over a black lower
    # half, where the subtitles are drawn. subs_code_WxH_RATE_SOUND.avi,
    # SOUND mp3, pcm or none; 10 s.
    subs_code_*.avi)
      IFS=_ read -r _ _ size rate sound <<<"${name%.avi}"
      local v="color=c=black:size=$size:rate=$rate:duration=10,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),16)':cb=128:cr=128"
      local a="-f lavfi -i sine=frequency=330:beep_factor=2:duration=10:sample_rate=44100"
      case "$sound" in
        mp3) ff -f lavfi -i "$v" $a -c:v mpeg4 -vtag XVID -q:v 3 -bf 0 -g 25 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
        pcm) ff -f lavfi -i "$v" $a -c:v mpeg4 -vtag DX50 -q:v 3 -bf 2 -g 12 -c:a pcm_s16le -ac 1 "$out" ;;
        none) ff -f lavfi -i "$v" -c:v mpeg4 -vtag DIVX -q:v 3 -bf 0 -g 30 "$out" ;;
      esac ;;
    # Subtitles that rise above their row: the frame number in stripes
    # across the top quarter only, the rest black, 25 fps with MP3; 10 s.
    subs_topcode_320x240_25_mp3.avi)
      local v="color=c=black:size=320x240:rate=25:duration=10,format=yuv420p,geq=lum='if(lt(Y,H/4),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),16)':cb=128:cr=128"
      ff -f lavfi -i "$v" -f lavfi -i sine=frequency=330:beep_factor=2:duration=10:sample_rate=44100 \
         -c:v mpeg4 -vtag XVID -q:v 3 -bf 0 -g 25 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    # Refusals with their reasons: a picture taller than the decoder's 512
    # lines, and MPEG-4 under a tag no decoder knows.
    xvid_mp3_720x576.avi)
      ff $(src 1 720x576 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    abcd_mp3_320x240.avi)
      ff $(src 1 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out.xvid.avi"
      # ffmpeg writes no tag it does not know: the header's two are replaced.
      local at
      for at in $(head -c 4096 "$out.xvid.avi" | LC_ALL=C grep -obUa XVID | cut -d: -f1); do
        printf ABCD | dd of="$out.xvid.avi" bs=1 seek="$at" conv=notrunc status=none
      done
      mv "$out.xvid.avi" "$out" ;;
    # Resume and stepping. Short movies that step into each other, each of
    # another tag, size, rate and sound (the last a still picture of tiny
    # frames, without sound); and a 24 s movie whose upper half codes the
    # frame number as avsync_20s.avi does, letterboxed, at 30 fps with a key
    # frame every half second and MP3 sound.
    step_xvid_mp3_320x240_2500ms.avi)
      ff $(src 2.5 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -g 12 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    step_divx_pcm_400x224_2500ms.avi)
      ff -f lavfi -i "testsrc2=duration=2.5:size=400x224:rate=24000/1001" \
         -f lavfi -i "sine=frequency=660:duration=2.5:sample_rate=22050" \
         -c:v mpeg4 -vtag DIVX -q:v 5 -bf 0 -g 250 -c:a pcm_s16le -ac 1 "$out" ;;
    step_dx50_176x144_2500ms.avi)
      ff -f lavfi -i "color=c=black:size=176x144:rate=30:duration=2.5" -c:v mpeg4 -vtag DX50 -q:v 4 -bf 2 -g 15 "$out" ;;
    resume_code_288x160_24s.avi)
      ff -f lavfi -i "color=c=black:size=288x160:rate=30:duration=24,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),60+mod(N,30)*4)':cb=128:cr=128" \
         -f lavfi -i "sine=frequency=500:duration=24:sample_rate=32000" \
         -c:v mpeg4 -vtag DX50 -q:v 3 -bf 0 -g 15 -sc_threshold 1000000000 -c:a libmp3lame -b:a 96k -ac 1 "$out" ;;
    # ASF, QuickTime and MP4 movies: ct_<video>_<sound>_<W>x<H>_<rate>_g<gop>_<secs>s[_<extra>].<ext>,
    # ext mp4, mov, asf or wmv. video: mpeg4 (no B-frames), mpeg4bf (two),
    # xvid, divx, div3 (those tags), h264, wmv2 or none; sound:
    # <codec>-<channels>-<Hz> with codec mp3, aac, s16le, s16be, s24le, u8, mulaw,
    # alaw, ima4, wmav2, or none (size 0x0 with no video); rate N or N-1001 (for N/1001); extra fs
    # (the movie header first). Titles and names are set, so that the
    # containers' texts can be read back.
    ct_*)
      IFS=_ read -r _ vc sound size rate gop secs extra <<<"${name%.*}"
      local ext=${name##*.} v a
      IFS=- read -r acodec ach arate <<<"$sound"
      case "$vc" in
        mpeg4) v="-c:v mpeg4 -bf 0" ;; mpeg4bf) v="-c:v mpeg4 -bf 2" ;;
        xvid) v="-c:v mpeg4 -vtag XVID -bf 0" ;; divx) v="-c:v mpeg4 -vtag DIVX -bf 0" ;;
        div3) v="-c:v msmpeg4v3 -vtag DIV3" ;; h264) v="-c:v libx264 -preset veryfast -bf 2" ;;
        wmv2) v="-c:v wmv2" ;; none) v="-vn" ;;
      esac
      case "$acodec" in
        mp3) a="-c:a libmp3lame -b:a 96k" ;; aac) a="-c:a aac -b:a 96k" ;; s16le) a="-c:a pcm_s16le" ;;
        s16be) a="-c:a pcm_s16be" ;; s24le) a="-c:a pcm_s24le" ;; u8) a="-c:a pcm_u8" ;; mulaw) a="-c:a pcm_mulaw" ;; alaw) a="-c:a pcm_alaw" ;;
        ima4) a="-c:a adpcm_ima_qt" ;; wmav2) a="-c:a wmav2" ;; none) a="-an" ;;
      esac
      [ "$acodec" != none ] && a="$a -ac $ach -ar $arate"
      [ "$vc" != none ] && v="$v -q:v 4 -g ${gop#g} -sc_threshold 1000000000"
      local mux=""
      [ "$extra" = fs ] && mux="-movflags +faststart"
      [ "$ext" = wmv ] && mux="-f asf"
      local inputs=(-f lavfi -i "sine=frequency=440:beep_factor=4:duration=${secs%s}:sample_rate=${arate:-44100}")
      [ "$vc" != none ] && inputs=(-f lavfi -i "testsrc2=duration=${secs%s}:size=$size:rate=${rate/-//}" "${inputs[@]}")
      ff "${inputs[@]}" $v $a -metadata title="Kesk title" -metadata artist="Kesk author" -metadata author="Kesk author" \
         -metadata copyright="Kesk copyright" -metadata comment="Kesk comment" $mux "$out" ;;
    # Other containers ffmpeg writes (RealMedia, RoQ, SMJPEG, FILM): a
    # moving picture with a beeping tone, sizes, rates, key-frame intervals
    # and sound kinds varied between the files.
    real_rv10_ac3_176x144.rm)
      ff -f lavfi -i "testsrc2=duration=3:size=176x144:rate=15" -f lavfi -i "sine=frequency=440:beep_factor=4:duration=3:sample_rate=44100" \
         -c:v rv10 -g 10 -c:a ac3 -b:a 96k -ac 2 "$out" ;;
    real_rv20_144_320x240.rm)
      ff -f lavfi -i "testsrc2=duration=2:size=320x240:rate=25" -f lavfi -i "sine=frequency=440:beep_factor=4:duration=2:sample_rate=8000" \
         -c:v rv20 -g 25 -b:v 300k -c:a real_144 -ac 1 "$out" ;;
    real_rv20_only_352x288.rm)
      ff -f lavfi -i "testsrc2=duration=2:size=352x288:rate=30" -c:v rv20 -g 7 -b:v 800k "$out" ;;
    roq_256x256_22050.roq)
      ff -f lavfi -i "testsrc2=duration=2:size=256x256:rate=30" -f lavfi -i "sine=frequency=440:beep_factor=4:duration=2:sample_rate=22050" \
         -c:v roqvideo -c:a roq_dpcm -ac 1 "$out" ;;
    roq_128x64_stereo.roq)
      ff -f lavfi -i "testsrc2=duration=1:size=128x64:rate=30" -f lavfi -i "sine=frequency=660:beep_factor=2:duration=1:sample_rate=22050" \
         -c:v roqvideo -c:a roq_dpcm -ac 2 "$out" ;;
    smjpeg_160x120_pcm.mjpg)
      ff -f lavfi -i "testsrc2=duration=2:size=160x120:rate=25" -f lavfi -i "sine=frequency=440:beep_factor=4:duration=2:sample_rate=22050" \
         -c:v mjpeg -pix_fmt yuvj420p -q:v 5 -c:a pcm_s16le -f smjpeg "$out" ;;
    smjpeg_320x240_video.mjpg)
      ff -f lavfi -i "testsrc2=duration=1:size=320x240:rate=12" -c:v mjpeg -pix_fmt yuvj420p -q:v 8 -f smjpeg "$out" ;;
    film_cvid_s16_160x120.cpk)
      ff -f lavfi -i "testsrc2=duration=1:size=160x120:rate=12" -f lavfi -i "sine=frequency=440:beep_factor=4:duration=1:sample_rate=22050" \
         -c:v cinepak -c:a pcm_s16be_planar -ac 2 "$out" ;;
    film_cvid_s8_96x64.cpk)
      ff -f lavfi -i "testsrc2=duration=1.5:size=96x64:rate=15" -f lavfi -i "sine=frequency=880:duration=1.5:sample_rate=11025" \
         -c:v cinepak -c:a pcm_s8_planar -ac 1 "$out" ;;
    film_cvid_only_64x48.cpk)
      ff -f lavfi -i "testsrc2=duration=1:size=64x48:rate=10" -c:v cinepak "$out" ;;
    # Elementary streams the fixture writers of tests/demux wrap into the
    # containers ffmpeg cannot write (PVA, TiVo, LMLM4, NuppelVideo...):
    # MPEG-2 video with B-frames and MPEG audio layer II.
    wrap_mpeg2_176x144.m2v)
      ff -f lavfi -i "testsrc2=duration=2:size=176x144:rate=25" -c:v mpeg2video -g 12 -bf 2 -b:v 400k -f mpeg2video "$out" ;;
    wrap_mpeg4_320x240.m4v)
      ff -f lavfi -i "testsrc2=duration=2:size=320x240:rate=25" -c:v mpeg4 -g 10 -bf 0 -q:v 5 -f m4v "$out" ;;
    wrap_h263_176x144.h263)
      ff -f lavfi -i "testsrc2=duration=2:size=176x144:rate=15" -c:v h263 -g 15 -b:v 200k -f h263 "$out" ;;
    wrap_mp2_48000.mp2)
      ff -f lavfi -i "sine=frequency=440:beep_factor=4:duration=2:sample_rate=48000" -c:a mp2 -b:a 128k -ac 2 -f mp2 "$out" ;;
    # --- the host console's media ---
    # DIV3 at 176 x 144, 15 fps, with PCM sound: a zooming picture, seven
    # of whose compressed frames end in a zero byte.
    div3_pcm_176x144_15fps.avi)
      ff -f lavfi -i "mandelbrot=size=176x144:rate=15,trim=duration=8" \
         -f lavfi -i "sine=frequency=440:beep_factor=4:duration=8:sample_rate=22050" \
         -c:v msmpeg4 -vtag DIV3 -q:v 4 -c:a pcm_s16le "$out" ;;
    # The host console's cost benchmark: 24 s of XVID and MP3 at 320 x 240.
    xvid_mp3_320x240_24s.avi)
      ff $(src 24 320x240 25) -c:v mpeg4 -vtag XVID -q:v 4 -bf 0 -c:a libmp3lame -b:a 128k -ac 2 "$out" ;;
    # A/V sync at other rates and with MP3: avsync_<pcm|mp3>_<rate>.avi,
    # <rate> 25, 30 or 24000-1001, 20 s at 320 x 240 as avsync_20s.avi: a key
    # frame every second's worth of frames (g), frame g/2 of each flashes as
    # the beep sounds for exactly that frame. The MP3 is made apart and put
    # in as it is, 1105 samples early (LAME's encoder and decoder delay), so
    # that the decoded beep meets its flash; made with the picture, ffmpeg
    # would move the picture a frame later instead.
    # avsync_vbrlow_<rate>.avi and avsync_vbrhigh_<rate>.avi carry VBR MP3
    # (LAME -q:a 0, one frame a chunk, as DivX files often do) over a quiet
    # 220 Hz bed, so that the bit rate swings between the bed and the
    # beeps; vbrhigh starts with a burst of loud noise, so that its first
    # frames are far larger than the rest.
    avsync_pcm_*.avi|avsync_mp3_*.avi|avsync_vbrlow_*.avi|avsync_vbrhigh_*.avi)
      IFS=_ read -r _ kind rate <<<"${name%.avi}"
      local fps=${rate/-//} g
      g=$(awk "BEGIN { printf \"%d\", $fps + 0.5 }")
      local beep="if(eq(floor(mod((t+SHIFT)*$fps,$g)),floor($g/2)),0.5*sin(2*PI*1000*t),0)"
      local mp3=(-b:a 128k)
      case "$kind" in
        vbrlow) beep="$beep+0.006*sin(2*PI*220*t)" mp3=(-q:a 0) ;;
        vbrhigh) beep="$beep+0.006*sin(2*PI*220*t)+if(lt(t+SHIFT,0.12),0.3*(2*random(0)-1),0)" mp3=(-q:a 0) ;;
      esac
      local pic="color=c=black:size=320x240:rate=$fps:duration=20,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),if(eq(mod(N,$g),floor($g/2)),235,16))':cb=128:cr=128"
      local v="-c:v mpeg4 -vtag XVID -q:v 3 -bf 0 -g $g -sc_threshold 1000000000"
      if [ "$kind" = pcm ]; then
        ff -f lavfi -i "$pic" -f lavfi -i "aevalsrc=exprs='${beep/SHIFT/0}':s=44100:d=20" $v -c:a pcm_s16le -ac 2 "$out"
      else
        # vbrlow's first two frames (LAME's large opening ones) are left out,
        # so that its first frame is one of the bed's smallest.
        local shift=1105 trim=()
        [ "$kind" = vbrlow ] && shift="(1105-2304)" trim=(-ss 0.04)
        ff -f lavfi -i "aevalsrc=exprs='${beep//SHIFT/$shift/44100}':s=44100:d=20" -ac 2 -c:a libmp3lame "${mp3[@]}" \
           -write_xing 0 -f mp3 "$out.full.mp3"
        ff -i "$out.full.mp3" "${trim[@]}" -c:a copy -write_xing 0 -f mp3 "$out.mp3"
        rm -f "$out.full.mp3"
        ff -f lavfi -i "$pic" -i "$out.mp3" -map 0:v -map 1:a $v -c:a copy "$out" || { rm -f "$out.mp3"; return 1; }
        rm -f "$out.mp3"
      fi ;;
    # B-frames as DivX 5 packs them (the tests pack them: tests/host/decoder/
    # avi_frames.h): bframes_<WxH>_<rate>_<gop>_<sound>_<secs>s.avi, DX50 with
    # one B-frame between anchors, the upper half coding the frame number as
    # avsync_20s.avi does over a moving lower half; <rate> 25 or 30000-1001,
    # a key frame every <gop> frames, <sound> none, pcm (44.1 kHz stereo) or
    # mp3 (22.05 kHz mono, 48 kbit/s).
    bframes_*x*_*_*_*_*s.avi)
      IFS=_ read -r _ size rate gop sound secs <<<"${name%.avi}"
      local fps=${rate/-//} a=()
      secs=${secs%s}
      case "$sound" in
        pcm) a=(-f lavfi -i "sine=frequency=440:beep_factor=4:duration=$secs:sample_rate=44100" -c:a pcm_s16le -ac 2) ;;
        mp3) a=(-f lavfi -i "sine=frequency=660:beep_factor=3:duration=$secs:sample_rate=22050" -c:a libmp3lame -b:a 48k -ac 1) ;;
      esac
      ff -f lavfi -i "color=c=black:size=$size:rate=$fps:duration=$secs,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),16+mod(X+Y+N*6,200))':cb=128:cr=128" \
         "${a[@]:0:4}" -c:v mpeg4 -vtag DX50 -q:v 3 -bf 1 -g "$gop" -sc_threshold 1000000000 "${a[@]:4}" "$out" ;;
    # Pause, resume and the resume point: pause_g<gop>_<channels>ch_<Hz>_<secs>s.avi,
    # 320 x 240 at 25 fps whose upper half codes the frame number as
    # avsync_20s.avi does, a key frame every <gop> frames, and white noise
    # as PCM: every stretch of it is found in the movie at one place only,
    # which tells where in the movie a stretch of the recorded sound was.
    pause_g*_*ch_*_*s.avi)
      IFS=_ read -r _ gop ch hz secs <<<"${name%.avi}"
      gop=${gop#g} ch=${ch%ch} secs=${secs%s}
      ff -f lavfi -i "color=c=black:size=320x240:rate=25:duration=$secs,format=yuv420p,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),60+mod(N,25)*6)':cb=128:cr=128" \
         -f lavfi -i "anoisesrc=color=white:amplitude=0.25:seed=4242:duration=$secs:sample_rate=$hz" \
         -c:v mpeg4 -vtag XVID -q:v 3 -bf 0 -g "$gop" -sc_threshold 1000000000 -c:a pcm_s16le -ac "$ch" "$out" ;;
    # The movie's place on each output: 4 s of a flat green 400 x 224
    # picture (wider than the LCD's shape) with PCM sound.
    green_400x224_4s.avi)
      ff -f lavfi -i "color=c=0x20C020:size=400x224:rate=25:duration=4" \
         -f lavfi -i "sine=frequency=440:duration=4:sample_rate=22050" \
         -c:v mpeg4 -vtag XVID -q:v 2 -bf 0 -c:a pcm_s16le "$out" ;;
    # Ogg, MPEG-TS, YUV4MPEG2, raw and image-sequence readers. Tones as in
    # snd-*: 500 Hz at half of full scale on the first channel, 750 Hz at
    # 0.3 on the second.
    ogg_vorbis_stereo_44100.ogg)
      ff -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t):s=44100:d=4" \
         -c:a libvorbis -q:a 4 -metadata LANGUAGE=fin -metadata ENCODED_USING="kesk tests" "$out" ;;
    ogg_vorbis_mono_22050.ogg)
      ff -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t):s=22050:d=3.5" -c:a libvorbis -q:a 1 "$out" ;;
    ogg_vorbis_20s_48000.ogg)
      ff -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t):s=48000:d=20" -c:a libvorbis -q:a 3 "$out" ;;
    ogg_theora_vorbis_176x144.ogg)
      ff -f lavfi -i "testsrc2=duration=4:size=176x144:rate=25" \
         -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t):s=22050:d=4" \
         -c:v libtheora -g 12 -q:v 6 -c:a libvorbis -q:a 2 "$out" ;;
    ogg_theora_320x240_g30.ogg)
      ff -f lavfi -i "testsrc2=duration=12:size=320x240:rate=30000/1001" -c:v libtheora -g 30 -q:v 5 "$out" ;;
    # Transport streams: ts_VIDEO_AUDIO_WxH.ts.
    ts_mpeg2_mp2_352x288.ts)
      ff -f lavfi -i "testsrc2=duration=3:size=352x288:rate=25" -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t):s=48000:d=3" \
         -c:v mpeg2video -bf 2 -g 12 -c:a mp2 -b:a 128k -f mpegts "$out" ;;
    ts_mpeg2_ac3_720x576.ts)
      ff -f lavfi -i "testsrc2=duration=2:size=720x576:rate=25" \
         -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t):s=48000:d=2" \
         -c:v mpeg2video -b:v 4M -bf 2 -g 15 -c:a ac3 -b:a 192k -f mpegts "$out" ;;
    ts_mpeg4_mp3_320x240.ts)
      ff -f lavfi -i "testsrc2=duration=4:size=320x240:rate=25" \
         -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t):s=44100:d=4" \
         -c:v mpeg4 -q:v 4 -bf 0 -g 25 -c:a libmp3lame -b:a 128k -f mpegts "$out" ;;
    ts_h264_mp2_256x144.ts)
      ff -f lavfi -i "testsrc2=duration=2:size=256x144:rate=30" -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t):s=32000:d=2" \
         -c:v libx264 -preset veryfast -bf 2 -g 30 -c:a mp2 -b:a 64k -f mpegts "$out" ;;
    # Sound only: the tone pair as MP3, 3 s.
    ts_mp3_44100.ts)
      ff -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t):s=44100:d=3" \
         -c:a libmp3lame -b:a 160k -f mpegts "$out" ;;
    # 192-byte packets (a 4-byte time code before each), MPEG-4 with MP3.
    ts_m2ts_mpeg4_mp3_176x144.m2ts)
      ff -f lavfi -i "testsrc2=duration=2:size=176x144:rate=24" -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t):s=22050:d=2" \
         -c:v mpeg4 -q:v 5 -bf 0 -g 12 -c:a libmp3lame -b:a 64k -f mpegts -mpegts_m2ts_mode 1 "$out" ;;
    # Seeking: 20 s of MPEG-2 with B-frames, a key frame every 25 frames,
    # none at scene changes, and MP2 sound.
    ts_mpeg2_seek_20s.ts)
      ff -f lavfi -i "testsrc2=duration=20:size=320x240:rate=25" -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t):s=44100:d=20" \
         -c:v mpeg2video -q:v 5 -bf 2 -g 25 -sc_threshold 1000000000 -c:a mp2 -b:a 96k -f mpegts "$out" ;;
    # YUV4MPEG2: y4m_WxH_RATE.y4m, the rate N or N-1001.
    y4m_*.y4m)
      IFS=_ read -r _ size rate <<<"${name%.y4m}"
      ff -f lavfi -i "testsrc2=duration=0.5:size=$size:rate=${rate/-//}" -pix_fmt yuv420p -f yuv4mpegpipe "$out" ;;
    # Headerless pictures and sound for the forced readers: ten 176x144
    # I420 pictures; 2 s of the tone pair as 16-bit stereo at 22050 Hz; and
    # five JPEG pictures back to back, which the tests cut into files.
    raw_i420_176x144_10.yuv)
      ff -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 10 -pix_fmt yuv420p -f rawvideo "$out" ;;
    raw_s16le_2_22050.raw)
      ff -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*750*t):s=22050:d=2" -c:a pcm_s16le -f s16le "$out" ;;
    mf_jpegs_176x144_5.mjpeg)
      ff -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 5 -c:v mjpeg -q:v 5 -f mjpeg "$out" ;;
    # Audio files for the audio-file reader: af-KIND-CHANNELS-RATE[-SECONDS].EXT
    # from the tone pair with a little noise (so that any stretch of the
    # sound is found again in ffmpeg's decode). KIND: cbr128 (ID3v2 and an
    # Info frame, as ffmpeg writes them), vbr (a Xing frame), lsf64 (64
    # kbit/s, no Xing frame, no ID3v2, an ID3v1 tag with a track number),
    # bigtag (an ID3v2 tag of about 6 kB before the frames), u8, s16 (with
    # a LIST chunk before the data), s16bx (a bare 44-byte header), s24 (an
    # extensible header), flac.
    af-*)
      IFS=- read -r _ kind ch rate secs <<<"${name%.*}"
      secs=${secs:-3}
      local ex="0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)"
      [ "$ch" = 2 ] && ex="$ex|0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5)"
      local a="-f lavfi -i aevalsrc=exprs=$ex:s=$rate:d=$secs -map 0:a"
      case "$kind" in
        cbr128) ff $a -c:a libmp3lame -b:a 128k "$out" ;;
        vbr) ff $a -c:a libmp3lame -q:a 4 "$out" ;;
        lsf64)
          # ffmpeg fills the ID3v1 tag from the ID3v2 one, which is then cut off.
          ff $a -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 3 -write_id3v1 1 \
             -metadata title="A tone pair" -metadata artist=Kesk -metadata album="Test media" \
             -metadata date=2024 -metadata comment="with noise" -metadata track=7 -metadata genre=Jazz -f mp3 "$out.v2"
          local v2=$(od -An -tu1 -j6 -N4 "$out.v2" | awk '{print $1*2097152+$2*16384+$3*128+$4+10}')
          tail -c +$((v2 + 1)) "$out.v2" >"$out"
          rm -f "$out.v2" ;;
        bigtag) ff $a -c:a libmp3lame -b:a 96k -metadata comment="$(printf 'kesk%.0s' $(seq 1500))" "$out" ;;
        u8) ff $a -c:a pcm_u8 -f wav "$out" ;;
        s16) ff $a -c:a pcm_s16le -f wav "$out" ;;
        s16bx) ff $a -c:a pcm_s16le -bitexact -f wav "$out" ;;
        s24) ff $a -c:a pcm_s24le -f wav "$out" ;;
        flac) ff $a -c:a flac -f flac "$out" ;;
        *) return 1 ;;
      esac ;;
    # VBR MP3 of strongly uneven bit rate, for seeking through a table of
    # contents: vbr-HEADER-CHANNELS-RATE-SECONDS.mp3, the first half a quiet
    # tone wobbling around 440 Hz (near LAME's least rate, and no stretch of
    # it like another), the second loud noise (several times the rate);
    # LAME at -q:a 2 with its Xing frame (HEADER xing), or that frame
    # replaced by a VBRI frame (HEADER vbri, by vbri_mp3.py).
    vbr-xing-*.mp3)
      IFS=- read -r _ _ ch rate secs <<<"${name%.mp3}"
      local half
      half=$(awk "BEGIN { print $secs / 2 }")
      local ex="if(lt(t,$half),0.05*sin(2*PI*440*t+30*sin(2*PI*1.37*t)+20*sin(2*PI*0.71*t)),0.9*(random(0)-0.5))"
      [ "$ch" = 2 ] && ex="$ex|if(lt(t,$half),0.05*sin(2*PI*440*t+30*sin(2*PI*1.37*t)+20*sin(2*PI*0.71*t)),0.9*(random(1)-0.5))"
      ff -f lavfi -i "aevalsrc=exprs='$ex':s=$rate:d=$secs" -c:a libmp3lame -q:a 2 "$out" ;;
    vbr-vbri-*.mp3)
      (name="${name/vbr-vbri-/vbr-xing-}"; make "$out.xing.mp3") || { rm -f "$out.xing.mp3"; return 1; }
      local made=0
      python3 "$(dirname "$0")/vbri_mp3.py" "$out.xing.mp3" "$out" || made=1
      rm -f "$out.xing.mp3"
      return $made ;;
    # Sound of 3 to 8 channels for the stereo downmix: mix-KIND-CHANNELS-RATE.EXT,
    # EXT avi (with a small picture) or wav. Channel i holds a tone of its own
    # (front left 500 Hz, front right 700, then 1100, 80, 1300, 1700, 1900,
    # 2300 Hz, in the order of the channels) at 0.3 of full scale from 0.5 s
    # to 2.5 s; before that every channel holds the same 400 Hz tone at 0.95,
    # in phase, which a mix that adds without scaling clips. KIND an ffmpeg
    # PCM encoder.
    mix-*)
      IFS=- read -r _ kind ch rate <<<"${name%.*}"
      local tones=(500 700 1100 80 1300 1700 1900 2300) ex="" i
      for ((i = 0; i < ch; i++)); do
        ex="$ex${ex:+|}if(lt(t,0.5),0.95*sin(2*PI*400*t),0.3*sin(2*PI*${tones[$i]}*t))"
      done
      local a=(-f lavfi -i "aevalsrc=exprs='$ex':s=$rate:d=2.5")
      case "$name" in
        *.wav) ff "${a[@]}" -c:a "$kind" -f wav "$out" ;;
        *) ff -f lavfi -i "testsrc2=duration=2.5:size=176x144:rate=25" "${a[@]}" \
              -c:v mpeg4 -vtag XVID -q:v 5 -bf 0 -g 25 -c:a "$kind" -f avi "$out" ;;
      esac ;;
    # Program streams for the MPEG reader, each over 2 MB so that the reader
    # measures its times: an MPEG-1 system stream (MPEG-1 video at 29.97
    # fps, MP2), an MPEG-2 program stream (MPEG-2 video, MP3), a DVD VOB
    # (navigation packets, MPEG-2 video at 29.97 fps, LPCM and AC-3 sound),
    # and an MPEG-2 program stream whose only sound is MP2.
    ps_mpeg1_mp2_352x240.mpg)
      ff -f lavfi -i "testsrc2=duration=12:size=352x240:rate=30000/1001" -f lavfi -i "sine=frequency=440:duration=12:sample_rate=44100" \
         -c:v mpeg1video -b:v 1500k -bf 2 -g 15 -c:a mp2 -b:a 192k -f mpeg "$out" ;;
    ps_mpeg2_mp3_480x272.mpg)
      ff -f lavfi -i "testsrc2=duration=8:size=480x272:rate=25" -f lavfi -i "sine=frequency=660:duration=8:sample_rate=48000" \
         -c:v mpeg2video -b:v 2500k -bf 2 -g 12 -c:a libmp3lame -b:a 128k -f vob "$out" ;;
    dvd_lpcm_ac3_720x480.vob)
      ff -f lavfi -i "testsrc2=duration=6:size=720x480:rate=30000/1001" \
         -f lavfi -i "sine=frequency=440:duration=6:sample_rate=48000" -f lavfi -i "sine=frequency=660:duration=6:sample_rate=48000" \
         -map 0 -map 1 -map 2 -c:v mpeg2video -b:v 3000k -c:a:0 pcm_dvd -c:a:1 ac3 -ac 2 -f dvd "$out" ;;
    # Elementary video large enough for compressed data to pass for stray
    # MP3 frame headers many times over: MPEG-4 at 1024 x 512 and a high
    # quality, H.264 at 640 x 480 with 3 B-frames and no B-frame pyramid.
    es_mpeg4_1024x512_q2.m4v)
      ff -f lavfi -i "testsrc2=duration=4:size=1024x512:rate=25" -c:v mpeg4 -q:v 2 -bf 2 -g 12 -f m4v "$out" ;;
    es_h264_640x480_crf16.h264)
      ff -f lavfi -i "testsrc2=duration=4:size=640x480:rate=30" -c:v libx264 -preset veryfast -crf 16 -bf 3 -b-pyramid none \
         -g 30 -f h264 "$out" ;;
    ps_mpeg2_mp2_320x240.vob)
      ff -f lavfi -i "testsrc2=duration=10:size=320x240:rate=25" -f lavfi -i "sine=frequency=440:duration=10:sample_rate=48000" \
         -c:v mpeg2video -b:v 1800k -bf 2 -g 12 -c:a mp2 -b:a 128k -f vob "$out" ;;
    # Video-CD movies as an authoring tool writes them (MPEG-1 system
    # streams of 2324-byte packs, one to a disc sector): NTSC with the
    # standard's key-frame interval, PAL with a shorter one.
    vcd_ntsc_352x240.mpg)
      ff -f lavfi -i "testsrc2=duration=4:size=352x240:rate=30000/1001" -f lavfi -i "sine=frequency=440:duration=4:sample_rate=44100" \
         -target ntsc-vcd "$out" ;;
    vcd_pal_352x288.mpg)
      ff -f lavfi -i "testsrc2=duration=4:size=352x288:rate=25" -f lavfi -i "sine=frequency=660:duration=4:sample_rate=44100" \
         -target pal-vcd -g 6 "$out" ;;
    # Robustness media (fuzz seeds, corrupt-media suite, monkey test):
    # robust-VIDEO-SOUND-SECONDSs-WxH[-gGOP].avi, VIDEO one of xvid, divx,
    # dx50 (with B-frames), div3, none; SOUND one of mp3, mp3mono (22050 Hz
    # mono), pcm16, pcmu8 (11025 Hz mono), ima, msadpcm, alaw, mulaw, gsm,
    # none; GOP the key-frame interval in frames (default 12). Frame rates
    # and tones differ between kinds so that no two media look alike.
    robust-*.avi)
      IFS=- read -r _ v a secs size gop <<<"${name%.avi}"
      secs=${secs%s}; gop=${gop#g}; gop=${gop:-12}
      local vin=() vout=() ain=() aout=()
      case "$v" in
        xvid) vout=(-c:v mpeg4 -vtag XVID -bf 0) ;;
        divx) vout=(-c:v mpeg4 -vtag DIVX -bf 0) ;;
        dx50) vout=(-c:v mpeg4 -vtag DX50 -bf 2) ;;
        div3) vout=(-c:v msmpeg4v3 -vtag DIV3) ;;
        none) vout=(-vn) ;;
        *) echo "make_media.sh: no video kind '$v'" >&2; return 1 ;;
      esac
      if [ "$v" != none ]; then
        local fps=25; case "$v" in divx) fps=24 ;; div3) fps=15 ;; esac
        vin=(-f lavfi -i "testsrc2=duration=$secs:size=$size:rate=$fps")
        vout+=(-q:v 5 -g "$gop" -pix_fmt yuv420p)
      fi
      local hz=44100 ch=2 tone=440
      case "$a" in
        mp3) aout=(-c:a libmp3lame -b:a 96k) ;;
        mp3mono) hz=22050 ch=1 tone=600; aout=(-c:a libmp3lame -b:a 48k) ;;
        pcm16) hz=32000 tone=880; aout=(-c:a pcm_s16le) ;;
        pcmu8) hz=11025 ch=1 tone=300; aout=(-c:a pcm_u8) ;;
        ima) hz=22050 tone=500; aout=(-c:a adpcm_ima_wav) ;;
        msadpcm) hz=22050 ch=1 tone=700; aout=(-c:a adpcm_ms) ;;
        alaw) hz=8000 ch=1 tone=400; aout=(-c:a pcm_alaw) ;;
        mulaw) hz=8000 ch=1 tone=450; aout=(-c:a pcm_mulaw) ;;
        gsm) hz=8000 ch=1 tone=350; aout=(-c:a libgsm_ms) ;;
        none) aout=(-an) ;;
        *) echo "make_media.sh: no sound kind '$a'" >&2; return 1 ;;
      esac
      [ "$a" != none ] && ain=(-f lavfi -i "sine=frequency=$tone:beep_factor=3:duration=$secs:sample_rate=$hz")
      ff "${vin[@]}" "${ain[@]}" "${vout[@]}" "${aout[@]}" -ac "$ch" -f avi "$out" ;;
    # Subtitle files for the subtitle reader's fuzz seeds: robust-sub.EXT in
    # the text formats ffmpeg writes without a frame rate (srt, ass, vtt).
    robust-sub.*)
      printf '1\n00:00:01,000 --> 00:00:02,500\nFirst line\nsecond <i>line</i>\n\n2\n00:00:03,000 --> 00:00:04,000\n\xed\x95\x9c\xea\xb8\x80 caf\xc3\xa9\n\n' >"$out.srt"
      local fmt=${name##*.}
      [ "$fmt" = vtt ] && fmt=webvtt
      if [ "$fmt" = srt ]; then mv "$out.srt" "$out"; else ff -i "$out.srt" -f "$fmt" "$out"; rm -f "$out.srt"; fi ;;
    *)
      echo "make_media.sh: no recipe for '$name'" >&2
      return 1 ;;
  esac
}

path="$dir/$name"
if [ ! -s "$path" ]; then
  # Made aside and renamed, so an interrupted run leaves no half medium.
  tmp="$dir/.tmp-$$-$name"
  make "$tmp" || { rm -f "$tmp"; exit 1; }
  mv -f "$tmp" "$path"
fi
echo "$path"
