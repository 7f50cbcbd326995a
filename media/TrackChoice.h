// The tracks the player takes from a file.
#pragma once

class BMediaFile;
class BMediaTrack;

// Takes the first usable video track and the first usable audio track of an opened file (NULL
// where there is none) and hands every other track back to the file. Used by OpenFile, and by
// the benchmarks so that they read the tracks the player reads.
void ChooseTracks(BMediaFile* file, BMediaTrack** video, BMediaTrack** audio);
