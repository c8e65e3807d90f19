// The shared library is zanvo_core linked whole; its exports are the zanvo_* functions of
// exports.cpp, and the symbol map (or .def file on Windows) hides everything else.
