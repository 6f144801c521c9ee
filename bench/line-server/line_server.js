// The better-sqlite3 peer of the local database benchmarks: a line server speaking the
// JSON lines of kavdron-invoke ({"id":1,"cmd":...,"args":{...}} in, {"id":1,"ok":...} out)
// for the commands the benchmarks send, every statement prepared once. Run only by the
// benchmarks (bench/sync-host, bench/invoke), never by the tests.
'use strict';
const readline = require('node:readline');
const Database = require('better-sqlite3');

let db = null;
const statements = new Map();

function prepared(sql) {
  let st = statements.get(sql);
  if (!st) {
    st = db.prepare(sql);
    statements.set(sql, st);
  }
  return st;
}

// The page's values as SQL values: objects and arrays as their JSON text, booleans as 1/0.
function bindable(params) {
  const out = {};
  for (const [k, v] of Object.entries(params || {})) {
    if (v !== null && typeof v === 'object') out[k] = JSON.stringify(v);
    else if (typeof v === 'boolean') out[k] = v ? 1 : 0;
    else out[k] = v;
  }
  return out;
}

const commands = {
  open({ path, pragmas }) {
    db = new Database(path);
    for (const p of pragmas || []) db.pragma(p);
    return null;
  },
  exec({ sql }) {
    db.exec(sql);
    return null;
  },
  execute_local_transaction({ ops }) {
    db.transaction(() => {
      for (const op of ops) prepared(op.sql).run(bindable(op.params));
    })();
    return null;
  },
  query_local({ sql, params }) {
    return prepared(sql).all(bindable(params));
  },
  // One .all() and its JSON text, timed here so the pipe is not in the figure.
  time_query({ sql, params }) {
    const st = prepared(sql);
    const start = process.hrtime.bigint();
    const text = JSON.stringify(st.all(bindable(params)));
    const ns = Number(process.hrtime.bigint() - start);
    return { ns, bytes: text.length, rss: process.memoryUsage().rss };
  },
};

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', (line) => {
  let id = null;
  let reply;
  try {
    const req = JSON.parse(line);
    id = req.id === undefined ? null : req.id;
    const fn = commands[req.cmd];
    if (!fn) throw new Error(`Command ${req.cmd} not found`);
    reply = { id, ok: fn(req.args || {}) };
  } catch (e) {
    reply = { id, err: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
});
