// Compact Position Reporting decodes. Pure and reentrant. Result 0 on success
// (outputs written), negative on failure (outputs untouched).
#pragma once

int decodeCPRairborne(int even_cprlat, int even_cprlon, int odd_cprlat, int odd_cprlon,
                      int fflag, double *out_lat, double *out_lon);
int decodeCPRsurface(double reflat, double reflon, int even_cprlat, int even_cprlon,
                     int odd_cprlat, int odd_cprlon, int fflag, double *out_lat, double *out_lon);
int decodeCPRrelative(double reflat, double reflon, int cprlat, int cprlon, int fflag,
                      int surface, double *out_lat, double *out_lon);
