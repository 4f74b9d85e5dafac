// The pages' routes stand here until their parts of the interface land; each shows its heading.
import { PageHeading } from '../components/PageHeading';
import { DeveloperPanel } from '../frame/DeveloperPanel';

const page = (heading: string, withDeveloperPanel = false) =>
  function Page() {
    return (
      <>
        {withDeveloperPanel && <DeveloperPanel />}
        <PageHeading heading={heading} />
      </>
    );
  };

export const ModelDetailsPage = page('Model details');
