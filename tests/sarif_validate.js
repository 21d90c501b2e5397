// Validates SARIF 2.1.0 logs twice over: against the SARIF 2.1.0 JSON schema
// that Microsoft's SARIF multitool ships (@microsoft/sarif-multitool-linux),
// with ajv, and with the multitool's own `validate`, whose rules go past
// the schema (URIs, rule references), with GitHub code scanning's rules
// besides its own (every result located, at most 25,000 of them).
//
//   node sarif_validate.js NODE_MODULES valid FILE...    both must accept each FILE
//   node sarif_validate.js NODE_MODULES invalid FILE...  both must reject each FILE
//   node sarif_validate.js NODE_MODULES github FILE...   the schema accepts each FILE and
//                                                          the multitool rejects it
//
// Exits 0 when every file is as expected, 1 when one is not, 2 when a
// validator cannot be loaded or run (with how to install it).
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [modules, expect, ...files] = process.argv.slice(2);
if (!modules || !['valid', 'invalid', 'github'].includes(expect) || files.length === 0) {
  console.error('usage: node sarif_validate.js NODE_MODULES valid|invalid|github FILE...');
  process.exit(2);
}
const root = path.resolve(modules);
let schemaCheck, multitool;
try {
  const Ajv2020 = require(path.join(root, 'ajv', 'dist', '2020')).default;
  const addFormats = require(path.join(root, 'ajv-formats'));
  const pkg = path.join(root, '@microsoft', 'sarif-multitool-linux');
  // The schema's anyOf lists carry "required" members that their branches
  // do not declare, which ajv's strict mode would refuse; the rest stays
  // strict.
  const ajv = new Ajv2020({allErrors: true, strict: true, strictRequired: false});
  addFormats(ajv);
  schemaCheck = ajv.compile(JSON.parse(fs.readFileSync(path.join(pkg, 'sarif-2.1.0.json'), 'utf8')));
  multitool = require(pkg);  // the path of the program
  fs.accessSync(multitool, fs.constants.X_OK);
} catch (e) {
  console.error(`cannot load the SARIF validators from ${modules}: ${e.message}`);
  console.error('install them with ./build.sh test, which runs npm install into build-npm/');
  process.exit(2);
}

// The schema's verdict: null when valid, else the errors as text.
function schemaErrors(text) {
  let log;
  try {
    log = JSON.parse(text);
  } catch (e) {
    return `not JSON: ${e.message}`;
  }
  return schemaCheck(log) ? null : JSON.stringify(schemaCheck.errors);
}

// The multitool's verdict, one file a run (given several, it passes over
// faults it finds alone): null when it reports no error, else the errors.
function multitoolErrors(file) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sarif-validate-'));
  try {
    const out = path.join(scratch, 'out.sarif');
    const args = ['validate', '--rule-kind', 'Sarif;Gh', path.resolve(file), '-o', out];
    const run = childProcess.spawnSync(multitool, args, {
      encoding: 'utf8',
      env: Object.assign({}, process.env, {
        DOTNET_SYSTEM_GLOBALIZATION_INVARIANT: '1',
        DOTNET_CLI_TELEMETRY_OPTOUT: '1',
        DOTNET_BUNDLE_EXTRACT_BASE_DIR: scratch,
      }),
    });
    if (!fs.existsSync(out)) {
      console.error(`the multitool wrote no result for ${file} (status ${run.status}):`);
      console.error(`${run.stdout}${run.stderr}${run.error || ''}`);
      process.exit(2);
    }
    const errors = [];
    for (const r of JSON.parse(fs.readFileSync(out, 'utf8')).runs[0].results || []) {
      if (r.level === 'error') {
        errors.push(`${r.ruleId} ${r.message.text || JSON.stringify(r.message.arguments)}`);
      }
    }
    return errors.length ? errors.join('; ') : null;
  } finally {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
}

let failed = 0;
for (const file of files) {
  const verdicts = [
    ['schema', schemaErrors(fs.readFileSync(file, 'utf8'))],
    ['multitool', multitoolErrors(file)],
  ];
  const wanted = {valid: [true, true], invalid: [false, false], github: [true, false]}[expect];
  const wrong = verdicts.filter(([, errors], i) => (errors === null) !== wanted[i]);
  const said = verdicts.map(([who, errors]) =>
    `${who}: ${errors === null ? 'valid' : 'invalid: ' + errors.slice(0, 160)}`).join('; ');
  if (wrong.length) {
    failed++;
    console.error(`FAIL ${file}: expected ${expect}; ${said}`);
  } else {
    console.log(`ok ${file}: ${said}`);
  }
}
process.exit(failed ? 1 : 0);
