// skyloom's HTTP server for the live view: the JSON documents of the live
// snapshot under /data/ and the page's files from the web folder. Serves on
// its own threads; never touches the demodulation thread's state except
// through liveRender.
#pragma once

#include <cstddef>

// The files of the page are looked for in these folders, relative to the
// folder of the running program: the build tree's copy, then the installed one.
#define HTTP_WEB_DIR_BUILD "web"
#define HTTP_WEB_DIR_INSTALLED "../share/skyloom/web"

// Finds the web folder of this program (the first of the two above that holds
// index.html) and writes its canonical path to out. Returns false when neither
// does.
bool httpFindWebDir(char *out, size_t size);

// Binds address:port (port 0: any free port) and starts serving. The page's
// files are read from web_dir once, here (null or missing files: the JSON
// documents are still served, the page gives 404). Returns false after a
// message naming the problem when the port cannot be bound.
bool httpStart(const char *address, int port, const char *web_dir);
// The port bound by httpStart.
int httpPort(void);
// Stops serving and waits for the server's threads. Safe when not started.
void httpStop(void);
