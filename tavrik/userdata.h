#ifndef TAVRIK_USERDATA_H_
#define TAVRIK_USERDATA_H_

#include <string>

// The run's user settings: one record for the whole run, written only by the
// option parser.
struct userdata {
  bool out_spotjpeg = true;   // -ka: marked image as JPEG
  bool out_origjpeg = true;   // -kc: original image as JPEG
  bool out_sigjpeg = false;   // -kd: signal-height image as JPEG
  bool out_spotimg = false;   // -kb: marked image as SMV
  bool out_sigimg = false;    // -ke: signal-height image as SMV
  bool out_mosflm = false;    // -k8: MOSFLM spot list
  std::string mosflm_file;    // -k9: one common spot file; empty: one per image
  double beam_x = -1.0;       // -k6, mm; negative: take it from the header
  double beam_y = -1.0;       // -k7, mm
  int spotbasearea = 16;      // -s3: spot base area of the summary statistics
  int jpeg_quality = 60;      // quality of every JPEG output
};

#endif  // TAVRIK_USERDATA_H_
