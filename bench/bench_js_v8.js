// Times V8's own module parse of the texts given on stdin (a JSON array of
// strings) inside this one Node process: vm.SourceTextModule compiles a
// module (parse, early errors, top-level code).  Each run gets a distinct
// trailing comment so no compilation cache can answer.  Prints a JSON array
// of the best seconds per text.  Needs node --experimental-vm-modules.
'use strict';
const vm = require('vm');
const fs = require('fs');

const texts = JSON.parse(fs.readFileSync(0, 'utf8'));
const minSeconds = Number(process.argv[2] || '0.5');
let serial = 0;
const results = [];
for (const text of texts) {
  let best = Infinity;
  let spent = 0;
  let runs = 0;
  while (spent < minSeconds || runs < 5) {
    const src = text + '\n//' + (serial++);
    const t0 = process.hrtime.bigint();
    new vm.SourceTextModule(src);
    const dt = Number(process.hrtime.bigint() - t0) / 1e9;
    best = Math.min(best, dt);
    spent += dt;
    runs++;
  }
  results.push(best);
}
process.stdout.write(JSON.stringify(results));
