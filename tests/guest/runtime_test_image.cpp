// An image that carries the whole runtime library: host tests call its
// functions one by one. Run as a program it just ends with status 0.
extern "C" int main(int, char**) { return 0; }
