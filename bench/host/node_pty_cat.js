// node-pty's own delivery of a terminal's output, for the terminal benchmark: loads node-pty
// from the fixture folder given as the first argument, writes "R" once loaded, and on a line
// from standard input starts `/bin/sh` with the remaining arguments in a pseudo terminal,
// writing every chunk node-pty hands over to standard output as it is. Ends once node-pty
// reports the shell's exit (standard output is a pipe, which node writes synchronously), or
// when standard input ends.
'use strict';
const path = require('path');
const pty = require(path.join(process.argv[2], 'node_modules', 'node-pty'));

const shellArgs = process.argv.slice(3);
let term = null;
process.stdout.write('R');
process.stdin.on('data', () => {
  if (term) return;
  // A null encoding hands over the bytes as read, with no decoding on the way.
  term = pty.spawn('/bin/sh', shellArgs, { name: 'xterm', cols: 120, rows: 40, encoding: null });
  term.onData((data) => process.stdout.write(data));
  term.onExit(() => process.exit(0));
});
process.stdin.on('end', () => {
  if (term) term.kill();
  process.exit(0);
});
