// Validates CycloneDX 1.6 JSON documents with the CycloneDX project's own
// library (@cyclonedx/cyclonedx-library and its JSON schema validator, ajv),
// and their package URLs with packageurl-js (purl_check.js): a document is
// valid when the schema takes it, every purl is a deb package's of the
// component's name and version, a package's bom-ref is its purl (or that,
// '#' and a number, where a file has the purl as its bom-ref), and every
// dependency names components.
//
//   node sbom_validate.js NODE_MODULES valid FILE...    each FILE must validate
//   node sbom_validate.js NODE_MODULES invalid FILE...  each FILE must be rejected
//
// Exits 0 when every file is as expected, 1 when one is not, 2 when the
// libraries cannot be loaded (with how to install them).
'use strict';
const fs = require('fs');
const path = require('path');
const {loadPackageUrl, purlFaults, refFaults} = require(path.join(__dirname, 'purl_check.js'));

const [modules, expect, ...files] = process.argv.slice(2);
if (!modules || (expect !== 'valid' && expect !== 'invalid') || files.length === 0) {
  console.error('usage: node sbom_validate.js NODE_MODULES valid|invalid FILE...');
  process.exit(2);
}
let cdx;
try {
  cdx = require(path.join(path.resolve(modules), '@cyclonedx', 'cyclonedx-library'));
} catch (e) {
  console.error(`cannot load @cyclonedx/cyclonedx-library from ${modules}: ${e.message}`);
  console.error('install it with ./build.sh test, which runs npm install into build-npm/');
  process.exit(2);
}

const PackageURL = loadPackageUrl(modules);

// What the schema leaves unchecked, as a text; null when all is well.
function packageFaults(text) {
  const doc = JSON.parse(text);
  const components = doc.components || [];
  const packages = components.filter((c) => c.purl !== undefined);
  const faults = purlFaults(PackageURL, packages);
  for (const c of packages) {
    const ref = c['bom-ref'];
    const suffix = ref.startsWith(c.purl + '#') ? ref.slice(c.purl.length + 1) : '';
    if (ref !== c.purl && !/^[0-9]+$/.test(suffix)) {
      faults.push(`${ref}: not the purl ${c.purl}`);
    }
  }
  const refs = new Set(components.map((c) => c['bom-ref']));
  for (const d of doc.dependencies || []) {
    faults.push(...refFaults([d.ref, ...(d.dependsOn || [])], refs, 'dependency'));
  }
  return faults.length ? faults.join('; ') : null;
}

(async () => {
  const validator = new cdx.Validation.JsonStrictValidator(cdx.Spec.Version.v1dot6);
  let failed = 0;
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    let errors;
    try {
      errors = await validator.validate(text);
      if (errors === null) errors = packageFaults(text);
    } catch (e) {
      if (e instanceof cdx.Validation.MissingOptionalDependencyError) {
        console.error(`the validator lacks a dependency: ${e.message}`);
        process.exit(2);
      }
      // Not JSON at all: the library rejects it by throwing.
      errors = e.message;
    }
    const valid = errors === null;
    if (valid !== (expect === 'valid')) {
      failed++;
      console.error(`FAIL ${file}: expected ${expect}, got ${valid ? 'valid' : 'invalid'}` +
                    (valid ? '' : `: ${JSON.stringify(errors)}`));
    } else {
      console.log(`ok ${file}: ${expect}` + (valid ? '' : `: ${JSON.stringify(errors).slice(0, 200)}`));
    }
  }
  process.exit(failed ? 1 : 0);
})();
