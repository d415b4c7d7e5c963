#pragma once
// The rasteriser's side: answers the program's requests on its socket with documents parsed
// and drawn in this process, until the program closes the socket. A refused image ends the
// process at once, after it has said so: nothing more of that drawing is worth decoding.
namespace platform::rasteriser {

// Serves until the socket closes; the process's exit status.
int serve(int socket);

}
