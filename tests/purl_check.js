// What the SBOM validators check beyond their schemas: each package URL
// parsed by the purl project's own library (packageurl-js) is a deb
// package's, with the name and version the document gives its package,
// and each reference names an element of the document.
'use strict';
const path = require('path');

// packageurl-js's PackageURL from NODE_MODULES; exits with 2, saying how to
// install it, when it cannot be loaded.
function loadPackageUrl(modules) {
  try {
    return require(path.join(path.resolve(modules), 'packageurl-js')).PackageURL;
  } catch (e) {
    console.error(`cannot load packageurl-js from ${modules}: ${e.message}`);
    console.error('install it with ./build.sh test, which runs npm install into build-npm/');
    process.exit(2);
  }
}

// The faults of `packages`, each {purl, name, version} as a document has
// them, as texts; none when each purl parses to a deb package of that name
// and version, with an architecture.
function purlFaults(PackageURL, packages) {
  const faults = [];
  for (const {purl, name, version} of packages) {
    let p;
    try {
      p = PackageURL.fromString(purl);
    } catch (e) {
      faults.push(`${purl}: ${e.message}`);
      continue;
    }
    if (p.type !== 'deb') faults.push(`${purl}: of type ${p.type}, not deb`);
    if (p.name !== name) faults.push(`${purl}: names ${p.name}, not ${name}`);
    if (p.version !== version) faults.push(`${purl}: has version ${p.version}, not ${version}`);
    if (!p.qualifiers || !p.qualifiers.arch) faults.push(`${purl}: no arch`);
  }
  return faults;
}

// The faults of `refs` (texts), each of which must be one of `known` (a
// Set), as texts.
function refFaults(refs, known, what) {
  return refs.filter((r) => !known.has(r)).map((r) => `${what} ${r} names no element`);
}

module.exports = {loadPackageUrl, purlFaults, refFaults};
