"""kelvadra-slurm: one kelvadra sieve spread over a Slurm job array and
merged to the result of one machine's run.  Modules, from the bottom up:
files (safe writes, locks), plan (chunks and the plan file), task (a task's
files, wrapper and state), merge (the factors fold and the merged sieve),
slurm (sbatch, squeue, scancel) and cli (the subcommands)."""
