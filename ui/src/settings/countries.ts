// Countries and territories by English name, with their ISO 3166-1 alpha-2 codes. The stored value
// is the name, except Andorra's, which the hub has always held as "AndorrA".
import countries from 'i18n-iso-countries';
import en from 'i18n-iso-countries/langs/en.json';

countries.registerLocale(en);

export interface Country {
  code: string;
  name: string;
  value: string;
}

export const countryValue = (code: string, name: string) => (code === 'AD' ? 'AndorrA' : name);

export const COUNTRIES: Country[] = Object.entries(countries.getNames('en', { select: 'official' }))
  .map(([code, name]) => ({ code, name, value: countryValue(code, name) }))
  .sort((a, b) => a.name.localeCompare(b.name, 'en'));
