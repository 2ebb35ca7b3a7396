// The library's exported entry points are defined by the objects they forward to; this file
// gives the shared library a translation unit of its own.
