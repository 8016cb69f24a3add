// placeholder
#include "smv_images.h"
// The template's body is empty, so a call returns at once and writes nothing; the two
// instantiations let callers link for int and double pixels.
template <typename T>
void write_smvimg(const std::string&, img_object*, const std::vector<std::vector<T>>&, const std::list<Kelvo::point>&, bool) {}
template void write_smvimg<int>(const std::string&, img_object*, const std::vector<std::vector<int>>&, const std::list<Kelvo::point>&, bool);
template void write_smvimg<double>(const std::string&, img_object*, const std::vector<std::vector<double>>&, const std::list<Kelvo::point>&, bool);
