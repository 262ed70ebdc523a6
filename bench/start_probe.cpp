// start_probe: makes one TCP socket and closes it, which is all it takes for the socket
// layer to load its providers. Its run time is a program's start-up under the layer.
#include <sys/socket.h>
#include <unistd.h>

int main() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 1;
    close(s);
    return 0;
}
