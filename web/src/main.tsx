import { createRoot } from 'react-dom/client';
import { createQueryClient } from './data';
import { PageRoot } from './PageRoot';
import './styles.css';

const element = document.getElementById('root');
if (element) createRoot(element).render(<PageRoot client={createQueryClient()} />);
