int dummy_d;
