#ifndef LIBIMAGE_NXMX_GEOMETRY_H_
#define LIBIMAGE_NXMX_GEOMETRY_H_

// The experiment geometry of an NXmx file as the tags every image carries:
// pixel size, distance, wavelength, beam centre and count cutoff once per
// stack, the rotation per frame, and a line saying where each came from.

#include <hdf5.h>

#include <string>
#include <utility>
#include <vector>

#include "libimage/img.h"

struct nxmx_geometry {
  // Tags shared by every frame, in the order they are stored.
  std::vector<std::pair<std::string, std::string>> tags;
  // Rotation: the start angle of each frame (degrees) and the range, either
  // one for all frames or one per frame; empty when the file gives none.
  std::vector<double> rotation_start;
  std::vector<double> rotation_range;
  // "pixel size: /entry/... (m); distance: ..." for the log.
  std::string sources;
};

// Reads what the file holds; values it lacks are left out (and named in
// `sources` as absent). Never fails: a value that cannot be read is absent.
nxmx_geometry read_nxmx_geometry(hid_t file);

// Stores the shared tags and frame `frame`'s (1-based) rotation in `img`.
int store_frame_geometry(const nxmx_geometry& geometry, int frame, img_object* img);

#endif  // LIBIMAGE_NXMX_GEOMETRY_H_
