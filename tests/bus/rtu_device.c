/* libmodbus's own unit-test server, run as `unit-test-server rtu DEVICE`:
 * its RTU server opens /dev/ttyUSB0, and this wrapper hands libmodbus the
 * device given instead. Everything else is the server's own code, compiled
 * from Debian's source with its main renamed (-Dmain=unit_test_server_main)
 * and linked with -Wl,--wrap=modbus_new_rtu. */
#include <modbus.h>
#include <stdio.h>
#include <string.h>

int unit_test_server_main(int argc, char* argv[]);
modbus_t* __real_modbus_new_rtu(const char* device, int baud, char parity, int data_bit, int stop_bit);

static const char* line_device;

modbus_t* __wrap_modbus_new_rtu(const char* device, int baud, char parity, int data_bit, int stop_bit) {
  return __real_modbus_new_rtu(line_device ? line_device : device, baud, parity, data_bit, stop_bit);
}

int main(int argc, char* argv[]) {
  if (argc != 3 || strcmp(argv[1], "rtu") != 0) {
    fprintf(stderr, "usage: %s rtu DEVICE\n", argv[0]);
    return 2;
  }
  line_device = argv[2];
  /* Its log goes to a file a line at a time, as it does to a terminal. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  setvbuf(stderr, NULL, _IOLBF, 0);
  return unit_test_server_main(2, argv);
}
