// The files a list names, as vyros-play plays them: a folder gives its
// audio files, recursively, in natural order (track2 before track10),
// hidden files and folders left out; a playlist (.m3u, .m3u8, .pls) gives
// its entries, paths relative to its own folder; a URL is refused with one
// line. Anything else (a file, -, a FIFO) stands as it is, to be checked
// when its turn comes.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace vyros_play {

// The files to play, in order; log gets one line for each entry refused
// (a URL, a playlist or folder that cannot be read). *refused is set when
// there was one.
std::vector<std::string> expand_list(const std::vector<std::string>& given, std::ostream& log,
                                     bool* refused);

// Natural order of names: runs of digits compare as numbers, the rest
// without regard to case, ties by the bytes.
bool natural_less(const std::string& a, const std::string& b);

// Whether a name's extension is one of an audio file the player takes:
// libsndfile's formats, and DAXO.
bool audio_extension(const std::string& name);

}  // namespace vyros_play
