// placeholder
#include "jpeg_writer.h"
// The body is empty, so a call creates no file; the explicit instantiations let other sources link
// the int and double forms.
template <typename T>
void write_jpeg(const std::string&, const std::vector<std::vector<T>>&, int, int, double, double, const std::list<Kelvo::point>&) {}
template void write_jpeg<int>(const std::string&, const std::vector<std::vector<int>>&, int, int, double, double, const std::list<Kelvo::point>&);
template void write_jpeg<double>(const std::string&, const std::vector<std::vector<double>>&, int, int, double, double, const std::list<Kelvo::point>&);
