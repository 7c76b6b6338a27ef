// A stand-in configuration library: the load hands out whatever the test
// prepared, and lookups search the lists the test built.
#ifndef JELK_TEST_FAKE_UCI_H
#define JELK_TEST_FAKE_UCI_H

#include <uci.h>

struct FakeUci {
	int load_result;
	struct uci_package *package;	// stored by the load when not null
	bool lookup_leaves_element;	// a lookup succeeds without setting it
};

extern FakeUci fake_uci;

#endif
