\\ Planted factors of the large-prime differential test (oracle_lp_cases.py
\\ adds filler terms and writes the cases).  Prints one line per case:
\\   id base p0 p1 n c [n c ...]
\\ the planted terms n*base^n+c, each with a prime factor in [p0, p1].
\\ Three families:
\\ - order 3: for a prime p = b^2 + b + 1 the base b has order 3 mod p, so
\\   p divides (b+1)*b^(b+1) + 1 when b = 0 mod 3 and b*b^b - 1 when
\\   b = 2 mod 3: a factor of any size up to 2^62 with a base near sqrt(p);
\\ - roots: for p, n and c, a base b < 2^32 with b^n = -c/n (mod p), taken
\\   from the gcd(n, p - 1) roots of ispower's root times the roots of
\\   unity, retrying with the next n until one lies below 2^32 (the largest
\\   is taken); exponents near 2^32 - 1, bases up to 2^32 - 1;
\\ - small exponents: prime factors above 2^31 of n*b^n+c for b = 2, 3 and
\\   n up to 80, found by factor().
\\ And one term with two factors close together, the smaller reported:
\\ 2*b^2 - 1 = (s - d)*(s + d) when s^2 - 2*b^2 = d^2 - 1, a Pell-type
\\ equation whose solutions grow by the unit 3 + 2*sqrt(2); the first d
\\ with both factors prime and above 2^31 gives the term.

\\ The first b >= b0 whose p = b^2 + b + 1 is prime and b != 1 mod 3.
order3_base(b0) =
{
  my(b = b0);
  while(b % 3 == 1 || !isprime(b^2 + b + 1), b++);
  b;
}

\\ [b, n, c] of the order-3 term with a factor p = b^2 + b + 1.
order3_term(b) = if(b % 3 == 0, [b, b + 1, 1], [b, b, -1]);

\\ [b, n, c] with p | n*b^n + c, 2 <= b < 2^32, n <= n0 and near it.
root_term(p, n0) =
{
  my(z = znprimroot(p));
  forstep(n = n0, 2, -1,
    my(g = gcd(n, p - 1), c = if(n % 2, -1, 1), r, best = 0, y, w);
    if(g > 20000 || !ispower(Mod(-c, p) / n, n, &r), next);
    w = z^((p - 1) / g); y = r;
    for(k = 1, g, my(v = lift(y)); if(v >= 2 && v < 2^32 && v > best, best = v); y *= w);
    if(best, return([best, n, c])));
  error("no root below 2^32 for ", p);
}

emit(id, b, p0, p1, planted) =
{
  my(line = Str(id, " ", b, " ", p0, " ", p1));
  for(i = 1, #planted, line = Str(line, " ", planted[i][1], " ", planted[i][2]));
  print(line);
}

w = 20000;
\\ Order 3: just above 2^31 and 2^32 (ranges across them), then each size.
{
  my(targets = [2^31, 2^32, 10^12, 2^49, 2^50, 2^51, 2^52, 2^53 - 2^40]);
  for(i = 1, #targets,
    my(t = targets[i], k = order3_term(order3_base(sqrtint(t))), p = k[1]^2 + k[1] + 1);
    \\ Across 2^31 and 2^32, where the next such p is near; a window round
    \\ p above, where it is far.
    emit(Str("o", i), k[1], if(i <= 2, min(p, t), p) - w, p + w, [[k[2], k[3]]]));
  \\ The largest such p below 2^62.
  my(b = 2^31 - 1);
  while(b % 3 == 1 || !isprime(b^2 + b + 1), b--);
  my(k = order3_term(b), p = b^2 + b + 1);
  emit("o9", b, p - w, p + w, [[k[2], k[3]]]);
}
\\ Roots: exponents near 2^32 - 1 and bases below 2^32.
{
  my(primes = [nextprime(2^31 + 1), precprime(2^32 - 1), nextprime(2^32 + 1),
               nextprime(10^12), nextprime(2^44)]);
  for(i = 1, #primes,
    my(p = primes[i], k = root_term(p, 2^32 - 1 - 7 * i));
    emit(Str("r", i), k[1], p - w, p + w, [[k[2], k[3]]]));
}
\\ Small exponents of bases 2 and 3: the first factor found in each size class.
{
  my(classes = [[2^31, 2^33], [2^33, 2^40], [10^11, 10^13], [2^45, 2^52], [2^52, 2^56],
                [2^56, 2^62]], found = vector(6));
  for(b = 2, 3,
    for(n = 2, if(b == 2, 80, 50),
      forstep(c = -1, 1, 2,
        my(f = factor(n * b^n + c)[, 1]);
        for(j = 1, #f,
          for(i = 1, #classes,
            if(!found[i] && f[j] > classes[i][1] && f[j] < classes[i][2],
              found[i] = [b, f[j], n, c]))))));
  for(i = 1, #classes,
    if(found[i], my(k = found[i]);
      emit(Str("s", i), k[1], k[2] - w, k[2] + w, [[k[3], k[4]]])));
}
\\ Two factors in one range, both above 2^31, base below 2^32.
{
  my(done = 0);
  forstep(d = 3, 100001, 2,
    my(m = d^2 - 1);
    for(y0 = 0, sqrtint(m) + 1,
      my(x = m + 2 * y0^2, y = y0);
      if(!issquare(x), next);
      x = sqrtint(x);
      while(y < 2^32,
        if(x % 2 == 0 && y >= 2 && x - d > 2^31 && isprime(x - d) && isprime(x + d),
          emit("t1", y, x - d - w, x + d + w, [[2, -1]]); done = 1; break(3));
        [x, y] = [3 * x + 4 * y, 2 * x + 3 * y])));
  if(!done, error("no two-factor term"));
}
\\ Filler terms only: across 2^50, where the double form gives way to the
\\ 64-bit step, and up to the largest prime below 2^62.
emit("x50", 3, 2^50 - w, 2^50 + w, []);
emit("top", 4294967291, 2^62 - 3 * w, 2^62 - 1, []);
quit;
