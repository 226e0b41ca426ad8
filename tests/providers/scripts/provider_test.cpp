int dummy_p;
