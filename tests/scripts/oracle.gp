\\ Oracle of the differential test: for every term n*b^n+c of every case in
\\ cases.gp (written by oracle_cases.py), the smallest prime P0 <= p <= P1
\\ that divides the term and is not the term itself, by plain Mod
\\ arithmetic over forprime.  Prints one line per term:
\\   case n c p equal
\\ with p = 0 when no prime of the range divides the term, and equal = 1
\\ when the term is itself a prime of the range.
read("cases.gp");

smallest_factor(n, b, c, p0, p1) =
{
  my(value = if(n <= 63, n * b^n + c, 0), equal = 0);
  forprime(p = p0, p1,
    if(n * Mod(b, p)^n + c == 0,
      if(p == value, equal = 1, return([p, equal]))));
  [0, equal];
}

{
  for(i = 1, #cases,
    my(k = cases[i], ns = k[5], cs = k[6]);
    for(j = 1, #ns,
      my(r = smallest_factor(ns[j], k[2], cs[j], k[3], k[4]));
      print(k[1], " ", ns[j], " ", cs[j], " ", r[1], " ", r[2])));
}
quit;
