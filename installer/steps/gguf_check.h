#pragma once

#include <QString>

// Why the file at `path` is no sound GGUF model, empty when it is one. The whole header is read
// (magic, version 2 or 3, every key-value pair, every tensor description) and every tensor must
// have a known type and its data inside the file's data section, aligned as the file states;
// a file without a tensor is no model. The tensor data itself is not read, so a model of
// gigabytes is checked in the time its header takes.
QString gguf_file_problem(const QString& path);
