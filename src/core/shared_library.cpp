// The library a host links is the objects of zanvo_core; its exports are the zanvo_* functions of
// exports.cpp, and the symbol map (or .def file on Windows) hides everything else.
